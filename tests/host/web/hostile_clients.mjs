// What hostile clients send, shared by the attack tests and bench-http: pieces that need no
// program under test, so the bench can load them as well.

// A request head that never ends: the request line, then 300,000 header lines, written as fast
// as the socket drains. A server that takes them all grows without bound.
export function floodHeaders(socket, head, path = '/api/status') {
  const lines = 'X-Line: 1\r\n'.repeat(1000);
  socket.write(`GET ${path} HTTP/1.1\r\n${head}`);
  let sent = 0;
  const more = () => {
    while (sent < 300 && !socket.destroyed) {
      sent += 1;
      if (!socket.write(lines)) return socket.once('drain', more);
    }
    return undefined;
  };
  more();
}
