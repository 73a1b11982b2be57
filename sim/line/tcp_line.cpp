/*
 * Listens on a TCP address and carries one master connection at a time in place of a serial line.
 * listen_on binds the first usable address and keeps its printable form; accept_waiting then hands
 * out a descriptor, which becomes the served connection only through adopt. connection_ is -1
 * while nobody is served, and the other methods test for that before touching the socket. Both
 * descriptors belong to the object and are closed with it.
 */
#include "sim/line/tcp_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace upssim {
namespace {

// "127.0.0.1:5020", "[::1]:5020".
std::string text_of(const sockaddr* address, socklen_t size) {
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(address, size, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    const bool v6 = address->sa_family == AF_INET6;
    return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + port;
}

}  // namespace

TcpLine TcpLine::listen_on(const std::string& address) {
    std::string host;
    std::string port;
    // Splits at the last colon because an IPv6 host has colons of its own: "[::1]:5020" gives
    // "[::1]" and "5020", and the brackets come off below. Without a colon both parts stay empty
    // and are rejected.
    const auto colon = address.rfind(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || port.empty())
        throw std::runtime_error("--tcp needs HOST:PORT ([::1]:PORT for IPv6), got \"" + address + "\"");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int failed = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); failed != 0)
        throw std::runtime_error("cannot listen on " + address + ": " + ::gai_strerror(failed));
    std::string why = "no address";
    // Tries the resolved addresses in order and keeps the first that binds and listens. `why`
    // holds the latest failure, so the error thrown after the loop names the last address tried.
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
            why = std::strerror(errno);
            ::close(fd);
            continue;
        }
        // Asks the socket for its address instead of reusing the argument, since with port 0 the
        // kernel picks the port at bind.
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
        ::freeaddrinfo(found);
        return TcpLine(fd, text_of(reinterpret_cast<sockaddr*>(&bound), size));
    }
    ::freeaddrinfo(found);
    throw std::runtime_error("cannot listen on " + address + ": " + why);
}

TcpLine::TcpLine(TcpLine&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)),
      address_(std::move(other.address_)),
      connection_(std::exchange(other.connection_, -1)) {}

TcpLine::~TcpLine() {
    hang_up();
    if (listener_ >= 0) ::close(listener_);
}

void TcpLine::discard_pending_input() const {
    if (connection_ < 0) return;
    char buffer[256];
    // Ends on 0 (peer closed) as well as on -1 (nothing queued, or an error); MSG_DONTWAIT keeps
    // an empty queue from blocking.
    while (::recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

int TcpLine::accept_waiting(std::string& peer) const {
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    // `peer` is written only on success. The caller owns the returned descriptor until it gives it
    // to adopt or closes it.
    peer = text_of(reinterpret_cast<sockaddr*>(&from), size);
    return fd;
}

void TcpLine::adopt(int fd) {
    hang_up();
    // An answer goes out whole at once, as the master's request came.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection_ = fd;
}

bool TcpLine::peer_closed() const {
    if (connection_ < 0) return false;
    char byte;
    // Peeking leaves the byte for the real reader. A result of 0 is an orderly close, while EAGAIN
    // just means an idle connection. Request bytes still queued ahead of the close give 1, so the
    // close shows only once they have been read.
    const ssize_t n = ::recv(connection_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void TcpLine::hang_up() {
    if (connection_ >= 0) ::close(connection_);
    // Resetting to -1 makes a second call harmless, which adopt and the destructor rely on.
    connection_ = -1;
}

}  // namespace upssim
