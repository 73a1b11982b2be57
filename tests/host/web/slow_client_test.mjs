// Hostile HTTP clients against pelmora-host --serve: hundreds of idle connections, clients
// that trickle a request a byte at a time, clients that pipeline requests and never read.
// Polling goes on meanwhile, and the server's threads, descriptors and memory stay bounded.
// (What the clients cost a poll cycle in time is measured by scripts/bench-http, not here.)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { test } from 'node:test';

import { getJson, sleep, startHost, until, watchdog } from './support.mjs';

watchdog(150);

const IDLE = 300;
const TRICKLING = 30;
const NON_READERS = 20;
// The server's bounds (host/web/http_server.cpp): 4 workers, a queue of 32, one more
// connection on the accepting thread; a little over that for the host's own files.
const MOST_EXTRA_FDS = 4 + 32 + 1 + 8;

function procStatus(pid, key) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
  return Number.parseInt(line.split(/\s+/)[1], 10);
}
const openFds = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

function connect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.on('error', () => {});  // the server may close it: that is allowed
    socket.on('connect', () => resolve(socket));
    setTimeout(() => resolve(socket), 1000);  // not accepted yet: it waits in the backlog all the same
  });
}

const host = await startHost(['--serve', '127.0.0.1:0', '--interval', '100', '--status', '0']);
const port = Number(new URL(host.url).port);
await until('the first cycles', async () => (await getJson(`${host.url}api/status`)).units[0]?.cycles >= 3);
// Touch every endpoint once, so the baseline holds what a normal client already costs.
for (const endpoint of ['', 'api/view', 'api/document', 'metrics', 'page.js', 'uPlot.min.js']) {
  await (await fetch(`${host.url}${endpoint}`)).arrayBuffer();
}
await sleep(2500);  // keep-alive connections of the warm-up closed
const baseline = { threads: procStatus(host.pid, 'Threads'), fds: openFds(host.pid), rss: procStatus(host.pid, 'VmRSS') };

test('polling goes on and the server stays bounded under hostile clients', async () => {
  const sockets = [];
  const timers = [];
  const many = (count) => Promise.all(Array.from({ length: count }, () => connect(port)));
  sockets.push(...await many(IDLE));
  for (const socket of await many(TRICKLING)) {
    sockets.push(socket);
    const request = 'GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ' + 'x'.repeat(4000);
    let at = 0;
    timers.push(setInterval(() => { if (at < request.length && !socket.destroyed) socket.write(request[at++]); }, 200));
  }
  for (const socket of await many(NON_READERS)) {
    sockets.push(socket);
    socket.pause();  // never reads: the answers pile up in the socket buffers
    socket.write('GET /api/document HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'.repeat(200));
  }

  const cyclesAtStart = host.documents().length;
  let most = { threads: 0, fds: 0, rss: 0 };
  await until('20 more poll cycles under attack', () => {
    most = {
      threads: Math.max(most.threads, procStatus(host.pid, 'Threads')),
      fds: Math.max(most.fds, openFds(host.pid)),
      rss: Math.max(most.rss, procStatus(host.pid, 'VmRSS')),
    };
    return host.documents().length >= cyclesAtStart + 20;
  }, 90);

  for (const timer of timers) clearInterval(timer);
  for (const socket of sockets) socket.destroy();

  assert.equal(most.threads, baseline.threads, 'no thread per connection');
  assert.ok(most.fds <= baseline.fds + MOST_EXTRA_FDS,
            `open descriptors ${most.fds}, baseline ${baseline.fds}: connections are not all held`);
  const slack = Number(process.env.PELMORA_MEMORY_SLACK_KB ?? 64 * 1024);
  assert.ok(most.rss - baseline.rss < slack, `memory grew by ${most.rss - baseline.rss} kB`);

  // The clients gone, the server answers again.
  const status = await until('an answer after the attack', async () => {
    const response = await fetch(`${host.url}api/status`, { signal: AbortSignal.timeout(5000) });
    return response.ok && response.json();
  }, 60);
  assert.equal(status.units[0].timeouts, 0, 'the line never missed an answer meanwhile');
});

test('stops cleanly on SIGTERM', async () => {
  const { code } = await host.stop('SIGTERM');
  assert.equal(code, 0, host.err.slice(-2000));
});
