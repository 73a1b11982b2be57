// Hostile HTTP clients against pelmora-host --serve while it polls the simulator: a request
// for thousands of ranges, 300,000 header lines, clients that trickle their heads a byte at a
// time, clients that pipeline requests and never read, hundreds of idle connections. During
// each attack a normal client's page and document answer and poll cycles keep closing; the
// process keeps its threads and its descriptors bounded and its peak memory under a bound.
// (What the attacks cost a poll cycle in time is measured by scripts/bench-http, not here.)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { floodHeaders } from './hostile_clients.mjs';
import { getJson, scratchDir, sleep, startHost, until, watchdog } from './support.mjs';

watchdog(220);

// The server's connection cap (HttpLimits in host/web/http_server.h), and a few descriptors
// more for the host's own files.
const MOST_CONNECTIONS = 64;
const MOST_EXTRA_FDS = MOST_CONNECTIONS + 8;
// Peak memory above the idle host's: the attacks together stay well under this. A sanitizer's
// own heap (ASan's quarantine keeps freed blocks) is not the program's growth: CTest passes a
// larger bound then.
const MOST_GROWTH_KB = Number(process.env.PELMORA_MEMORY_SLACK_KB ?? 48 * 1024);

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

const host = await startHost(['--serve', '127.0.0.1:0', '--interval', '100', '--status', '0',
                              '--history', path.join(scratchDir(), 'records.db')]);
const port = Number(new URL(host.url).port);
const HOST_HEADER = `Host: 127.0.0.1:${port}\r\n`;
await until('the first cycles', async () => (await getJson(`${host.url}api/status`)).units[0]?.cycles >= 3);
// Touch every endpoint once, so the baseline holds what a normal client already costs.
for (const endpoint of ['', 'api/view', 'api/document', 'metrics', 'page.js', 'uPlot.min.js']) {
  await (await fetch(`${host.url}${endpoint}`)).arrayBuffer();
}
await sleep(500);
const baseline = { threads: procStatus(host.pid, 'Threads'), fds: openFds(host.pid), rss: procStatus(host.pid, 'VmRSS') };
const most = { threads: 0, fds: 0 };
const sample = () => {
  most.threads = Math.max(most.threads, procStatus(host.pid, 'Threads'));
  most.fds = Math.max(most.fds, openFds(host.pid));
};

// While an attack runs: a normal client's page and document answer, and cycles keep closing.
async function stillServes(what) {
  const cyclesBefore = host.documents().length;
  for (const path of ['', 'api/document']) {
    sample();
    const response = await fetch(`${host.url}${path}`, { signal: AbortSignal.timeout(10_000) });
    assert.equal(response.status, 200, `${what}: /${path}`);
    await response.arrayBuffer();
  }
  await until(`${what}: three more poll cycles`, () => { sample(); return host.documents().length >= cyclesBefore + 3; }, 30);
}

const many = (count) => Promise.all(Array.from({ length: count }, () => connect(port)));
const end = (sockets) => { for (const socket of sockets) socket.destroy(); };

test('a request for thousands of ranges gets the resource once', async () => {
  // 6 KB of ranges: inside the bound for a request head (8 KiB; the reported attack's 2,700
  // ranges are past it and get 431).
  const ranges = `bytes=0-${',0-'.repeat(2000)}`;
  // Six that never read what they asked for, for the chart library and /metrics.
  const stuck = await many(6);
  for (const [i, socket] of stuck.entries()) {
    socket.pause();
    const path = i % 2 ? '/metrics' : '/uPlot.min.js';
    socket.write(`GET ${path} HTTP/1.1\r\n${HOST_HEADER}Range: ${ranges}\r\n\r\n`);
  }
  const whole = await (await fetch(`${host.url}uPlot.min.js`)).arrayBuffer();
  const ranged = await fetch(`${host.url}uPlot.min.js`, { headers: { Range: ranges } });
  assert.equal(ranged.status, 200, 'ranges are not answered: the whole resource is');
  assert.equal((await ranged.arrayBuffer()).byteLength, whole.byteLength);
  await stillServes('ranges');
  end(stuck);
});

test('300,000 header lines get 431, and nothing grows', async () => {
  const answers = [];
  const senders = await many(4);
  await Promise.all(senders.map((socket) => new Promise((resolve) => {
    let answer = '';
    socket.on('data', (chunk) => { answer += chunk; });
    socket.on('close', () => { answers.push(answer); resolve(); });
    floodHeaders(socket, HOST_HEADER);
  })));
  for (const answer of answers) assert.match(answer, /^HTTP\/1\.1 431 /);
  await stillServes('header lines');
});

test('clients that trickle their heads hold nothing up', async () => {
  const sockets = await many(40);
  const request = `GET /metrics HTTP/1.1\r\n${HOST_HEADER}X-Slow: ${'x'.repeat(4000)}\r\n\r\n`;
  const timers = sockets.map((socket) => {
    let at = 0;
    return setInterval(() => { if (at < request.length && !socket.destroyed) socket.write(request[at++]); }, 200);
  });
  await sleep(1000);
  await stillServes('slow heads');
  for (const timer of timers) clearInterval(timer);
  end(sockets);
});

test('clients that never read hold nothing up', async () => {
  const sockets = await many(40);
  for (const socket of sockets) {
    socket.pause();  // never reads: the answers pile up in the socket buffers
    socket.write(`GET /api/document HTTP/1.1\r\n${HOST_HEADER}\r\n`.repeat(200));
  }
  await sleep(1000);
  await stillServes('non-readers');
  end(sockets);
});

test('hundreds of idle connections hold nothing up', async () => {
  const sockets = await many(300);
  await stillServes('idle connections');
  end(sockets);
});

// One GET on a raw keep-alive connection: the answer's status, or null when the server closed
// the connection instead of answering.
function exchange(socket, path) {
  return new Promise((resolve) => {
    if (socket.destroyed || socket.readyState !== 'open') return resolve(null);
    let got = Buffer.alloc(0);
    const done = (status) => {
      socket.off('data', onData);
      socket.off('close', onClose);
      resolve(status);
    };
    const onData = (chunk) => {
      got = Buffer.concat([got, chunk]);
      const end = got.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = got.subarray(0, end).toString('latin1');
      const length = Number(/\r\ncontent-length: *(\d+)/i.exec(head)[1]);
      if (got.length >= end + 4 + length) done(Number(head.split(' ')[1]));
    };
    const onClose = () => done(null);
    socket.on('data', onData);
    socket.on('close', onClose);
    socket.write(`GET ${path} HTTP/1.1\r\n${HOST_HEADER}\r\n`);
  });
}

test('an open page\'s keep-alive connection outlives floods of idle connections', async () => {
  const page = await connect(port);
  assert.equal(await exchange(page, '/api/view'), 200);
  for (let flood = 1; flood <= 3; flood += 1) {
    // Each flood fills the cap several times over with connections that never send anything;
    // the page's connection, idle between its polls, came before all of them.
    const idle = await many(300);
    await sleep(300);
    assert.equal(await exchange(page, '/api/view'), 200, `the page's next poll after flood ${flood}`);
    end(idle);
  }
  end([page]);
  await stillServes('after the floods');
});

// A raw connection that sends `text` as soon as it is open and reads nothing until resumed.
function sender(text) {
  const socket = net.connect({ host: '127.0.0.1', port });
  socket.on('error', () => {});
  socket.pause();
  socket.setEncoding('latin1');
  socket.write(text);
  socket.received = new Promise((resolve) => {
    let got = '';
    socket.on('data', (chunk) => { got += chunk; });
    socket.on('close', () => resolve(got));
  });
  return socket;
}

test('at the cap, answers being taken and requests being read are never cut: the newcomer is refused', async () => {
  // Every connection of the earlier tests gone: fetch's idle keep-alives close after 4 s, and
  // the server ends a lingering one within HttpLimits::linger_time.
  await sleep(4500);
  // A few clients take long answers slowly: each asks for the chart library as many times as a
  // connection serves (the last answer closes it), far more than the socket buffers hold, and
  // reads nothing for a while, so the server waits to write.
  const REQUESTS = 100;  // HttpLimits::requests_per_connection
  const takers = Array.from({ length: 4 }, () => sender(`GET /uPlot.min.js HTTP/1.1\r\n${HOST_HEADER}\r\n`.repeat(REQUESTS)));
  await sleep(500);
  // The other slots: requests begun and not finished, a few at a time, each few's bytes in
  // before the next arrive.
  const begun = [];
  while (begun.length < MOST_CONNECTIONS - takers.length) {
    const more = Math.min(10, MOST_CONNECTIONS - takers.length - begun.length);
    begun.push(...Array.from({ length: more }, () => sender(`GET /api/view HTTP/1.1\r\n`)));
    await sleep(300);
  }
  const newcomer = sender(`GET /api/view HTTP/1.1\r\n${HOST_HEADER}\r\n`);
  newcomer.resume();
  assert.equal(await newcomer.received, '', 'nothing could be closed for the newcomer: it is refused');
  for (const socket of takers) socket.resume();
  const answers = (await Promise.all(takers.map((socket) => socket.received)))
    .map((text) => text.split('HTTP/1.1 200 OK\r\n').length - 1);
  assert.deepEqual(answers, takers.map(() => REQUESTS), 'every slow taker got all its answers');
  for (const socket of begun) socket.write(`${HOST_HEADER}\r\n`);
  for (const socket of begun) socket.resume();
  const statuses = (await Promise.all(begun.map((socket) => { socket.end(); return socket.received; })))
    .map((text) => text.split(' ')[1]);
  assert.deepEqual(statuses, begun.map(() => '200'), 'every begun request was answered once it was whole');
  await stillServes('after the full house');
});

// The history and series routes are worked out off the network thread, one request at a time,
// with a few more waiting (HttpLimits::waiting_work); beyond them, 503 with Retry-After.
const signals = await until('signals to plot', async () => {
  const text = await (await fetch(`${host.url}metrics`)).text();
  const names = [...text.matchAll(/^pelmora_\w+?_(?:volts|amperes|hertz|ratio)\{[^}]*signal="([^"]+)"/gm)].map((m) => m[1]);
  return names.length >= 16 && [...new Set(names)].slice(0, 16);
});
const signalQuery = signals.map((name) => `signal=${encodeURIComponent(name)}`).join('&');

// A history request of the last seconds, asked again while the server says to retry, until
// it is answered.
function historyAnswered(what) {
  return until(`${what} answered`, async () => {
    const response = await fetch(`${host.url}api/history?${signalQuery}&since=${Math.floor(Date.now() / 1000) - 5}`);
    await response.arrayBuffer();
    if (response.status !== 503) assert.equal(response.status, 200);
    return response.status === 200;
  }, 60);
}

// pelmora_http_queued_requests_total by outcome, as /metrics says it now.
async function queuedRequests() {
  const text = await (await fetch(`${host.url}metrics`)).text();
  return Object.fromEntries([...text.matchAll(/^pelmora_http_queued_requests_total\{outcome="(\w+)"\} (\d+)$/gm)]
    .map((m) => [m[1], Number(m[2])]));
}

test('the history queue is bounded: beyond it each is told to retry, and the hung-up leave room', async () => {
  // A query of the stored records of 16 signals takes a while: of ten sent at once, one is
  // worked out, four wait, and the rest are refused at once.
  const request = `GET /api/history?${signalQuery}&since=0 HTTP/1.1\r\n${HOST_HEADER}\r\n`;
  const before = await queuedRequests();
  assert.deepEqual(Object.keys(before).sort(), ['abandoned', 'late', 'refused', 'worked']);
  const first = await connect(port);
  first.write(request);
  await sleep(20);
  const others = await many(9);
  const answers = others.map(() => '');
  others.forEach((socket, i) => {
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => { answers[i] += chunk; });
    socket.write(request);
  });
  await until('the refusals', () => answers.filter((a) => a.startsWith('HTTP/1.1 503 ')).length >= 5, 10);
  const refusedNow = answers.filter((a) => a.startsWith('HTTP/1.1 503 '));
  for (const answer of refusedNow) assert.match(answer, /\r\nRetry-After: 1\r\n/);
  assert.equal((await queuedRequests()).refused - before.refused, refusedNow.length);
  // Those waiting hang up and leave the queue, their work never done: the server sees them go
  // while the first query still runs. A request after them is answered once it has (until
  // then it is told to retry; under emulation that takes a while, and the first query may
  // outlast the deadline of the one behind it).
  end(others);
  await until('the hung-up counted as abandoned', async () => (await queuedRequests()).abandoned > before.abandoned, 30);
  await historyAnswered('a request after the hung-up ones');
  end([first]);
});

test('thousands of history requests whose clients hang up leave nothing behind', async () => {
  const request = `GET /api/history?${signalQuery}&since=0 HTTP/1.1\r\n${HOST_HEADER}\r\n`;
  let sent = 0;
  let flooding = true;
  // 50 at a time, each sent and hung up at once, 3,000 in all.
  const flood = Promise.all(Array.from({ length: 50 }, async () => {
    while (sent < 3000) {
      sent += 1;
      const socket = await connect(port);
      socket.write(request);
      await sleep(5);
      socket.destroy();
    }
  })).then(() => { flooding = false; });
  while (flooding) await stillServes(`history flood, ${sent} sent`);
  await flood;
  await until('the descriptors back near the idle host\'s', () => openFds(host.pid) <= baseline.fds + 2, 30);
  // A query a hung-up client sent may still be worked out (work under way is not stopped), and
  // under a sanitizer one over every stored record can outlast the answer deadline of the
  // request behind it: that one is told to retry, and does.
  await historyAnswered('a history request: the queue is empty again');
});

test('a series flood is bounded: beyond the queue each is told to retry, and the page answers', async () => {
  const statuses = new Map();
  let flooding = true;
  // 60 keep-alive connections, within the cap beside the normal client's.
  const agent = new http.Agent({ keepAlive: true, maxSockets: 60 });
  const ask = () => new Promise((resolve) => {
    http.get(`${host.url}api/series?${signalQuery}`, { agent }, (response) => {
      response.resume();
      response.on('end', () => resolve(`${response.statusCode}${response.headers['retry-after'] ? ' Retry-After' : ''}`));
    }).on('error', (error) => resolve(error.code));
  });
  const clients = Array.from({ length: 60 }, async () => {
    while (flooding) {
      const key = await ask();
      statuses.set(key, (statuses.get(key) ?? 0) + 1);
    }
  });
  await sleep(500);
  await stillServes('series flood');
  flooding = false;
  await Promise.all(clients);
  agent.destroy();
  const seen = [...statuses.keys()].sort();
  assert.deepEqual(seen, ['200', '503 Retry-After'], JSON.stringify([...statuses]));
});

test('threads, descriptors and peak memory stayed bounded', async (t) => {
  sample();
  assert.equal(most.threads, baseline.threads, 'no thread per connection');
  assert.ok(most.fds <= baseline.fds + MOST_EXTRA_FDS,
            `open descriptors ${most.fds}, baseline ${baseline.fds}: more connections held than the cap`);
  const peak = procStatus(host.pid, 'VmHWM');
  t.diagnostic(`peak ${peak} kB, idle ${baseline.rss} kB; descriptors ${most.fds}, idle ${baseline.fds}`);
  assert.ok(peak - baseline.rss < MOST_GROWTH_KB, `peak memory ${peak} kB, ${peak - baseline.rss} kB above the idle host`);
  const status = await getJson(`${host.url}api/status`);
  assert.equal(status.units[0].timeouts, 0, 'the line never missed an answer meanwhile');
});

test('stops cleanly on SIGTERM', async () => {
  const { code } = await host.stop('SIGTERM');
  assert.equal(code, 0, host.err.slice(-2000));
});
