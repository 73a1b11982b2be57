// Cycle times of pelmora-host with and without HTTP clients hammering /metrics and
// /api/document, alone and beside hostile clients (heads trickled a byte at a time, answers
// never read, idle connections, endless header lines, thousands of ranges), polling its own
// simulator on a pseudo-terminal two ways:
// - paced, a tick every 10 ms: the periods between document lines show whether anything held
//   a tick up (a late tick is one more than 5 ms after its time);
// - back to back (--interval 0): cycles a second, which CPU taken by the server lowers.
// The clients run in a child process, so that the measuring one stays idle.
//   node bench/http_load.mjs HOST_BINARY [SECONDS_PER_PHASE]
//   node bench/http_load.mjs --hammer URL CLIENTS SECONDS ATTACK     (the child)
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import { fileURLToPath } from 'node:url';

import { floodHeaders } from '../tests/host/web/hostile_clients.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The hostile clients of one attack; they run until the returned function ends them.
async function attack(url, kind) {
  const { hostname, port } = new URL(url);
  const head = `Host: ${hostname}:${port}\r\n`;
  const sockets = [];
  const timers = [];
  const open = () => {
    const socket = net.connect({ host: hostname, port: Number(port) });
    socket.on('error', () => {});
    sockets.push(socket);
    return socket;
  };
  if (kind === 'slow') {
    for (let i = 0; i < 40; ++i) {
      const socket = open();
      const request = `GET /metrics HTTP/1.1\r\n${head}X-Slow: ${'x'.repeat(4000)}\r\n\r\n`;
      let at = 0;
      timers.push(setInterval(() => { if (at < request.length) socket.write(request[at++]); }, 1000));
    }
  } else if (kind === 'nonread') {
    for (let i = 0; i < 40; ++i) {
      const socket = open();
      socket.pause();
      socket.write(`GET /api/document HTTP/1.1\r\n${head}\r\n`.repeat(200));
    }
  } else if (kind === 'idle') {
    for (let i = 0; i < 300; ++i) open();
  } else if (kind === 'headers' || kind === 'ranges') {
    // Again and again: each is refused (431) or answered once, and comes back.
    const ranges = `bytes=0-${',0-'.repeat(2000)}`;
    const again = () => {
      const socket = open();
      socket.on('close', () => { if (!attack.over) setTimeout(again, 10); });
      if (kind === 'ranges') {
        socket.pause();
        socket.write(`GET /uPlot.min.js HTTP/1.1\r\n${head}Range: ${ranges}\r\n\r\n`);
        setTimeout(() => socket.destroy(), 2000);
        return;
      }
      floodHeaders(socket, head);
    };
    for (let i = 0; i < 4; ++i) again();
  }
  return () => {
    attack.over = true;
    for (const timer of timers) clearInterval(timer);
    for (const socket of sockets) socket.destroy();
  };
}

async function hammer(url, clients, seconds, kind) {
  const stop = await attack(url, kind);
  const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
  const end = Date.now() + seconds * 1000;
  let done = 0;
  let failed = 0;
  const took = [];
  const reasons = {};
  const one = (path) => new Promise((resolve) => {
    const start = performance.now();
    const request = http.get(new URL(path, url), { agent }, (response) => {
      response.on('data', () => {});
      response.on('end', () => {
        if (response.statusCode === 200) done++; else failed++;
        took.push(performance.now() - start);
        resolve();
      });
    });
    request.on('error', (error) => { failed++; reasons[error.code || error.message] = (reasons[error.code || error.message] || 0) + 1; resolve(); });
    request.setTimeout(10_000, () => request.destroy());
  });
  await Promise.all(Array.from({ length: clients }, async (_, i) => {
    for (let n = 0; Date.now() < end; ++n) await one((i + n) % 2 ? '/metrics' : '/api/document');
  }));
  agent.destroy();
  stop();
  if (failed) console.error('failures:', JSON.stringify(reasons));
  took.sort((a, b) => a - b);
  console.log(JSON.stringify({ done, failed, median: took[Math.floor(took.length / 2)] ?? null }));
}

const ATTACKS = [
  ['slow', '40 heads trickled a byte a second'],
  ['nonread', '40 clients that never read'],
  ['idle', '300 idle connections'],
  ['headers', '4 clients sending 300,000 header lines'],
  ['ranges', '4 clients asking for 2,000 ranges'],
];

const PACE_MS = 10;
const LATE_MS = PACE_MS + 5;

function summary(periods) {
  const sorted = [...periods].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  const late = sorted.filter((p) => p > LATE_MS).length;
  return { cycles: sorted.length + 1, mean, median: at(0.5), p99: at(0.99), max: sorted[sorted.length - 1], late };
}

async function run(hostBinary, interval, seconds) {
  const host = spawn(hostBinary, ['--interval', String(interval), '--status', '0', '--serve', '127.0.0.1:0'],
                     { stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  host.stderr.on('data', (chunk) => { err += chunk; });
  let arrivals = null;  // line arrival times while measuring
  let partial = '';
  host.stdout.on('data', (chunk) => {
    const now = performance.now();
    const text = partial + chunk;
    const lines = text.split('\n');
    partial = lines.pop();
    if (arrivals) for (let i = 0; i < lines.length; ++i) arrivals.push(now);
  });
  let url = null;
  for (let i = 0; i < 300 && !url; ++i) {
    url = /serving (\S+)/.exec(err)?.[1];
    await sleep(100);
  }
  if (!url) throw new Error(`no "serving" line:\n${err}`);

  const measure = async (what, during) => {
    arrivals = [];
    const extra = during ? during() : null;
    await sleep(seconds * 1000);
    const times = arrivals;
    arrivals = null;
    const served = extra ? await extra : null;
    const periods = times.slice(1).map((t, i) => t - times[i]);
    return { what, ...summary(periods), served };
  };
  const load = (clients, kind) => () => new Promise((resolve) => {
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--hammer', url, String(clients),
                                           String(seconds), kind],
                        { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('exit', () => resolve(JSON.parse(out || '{}')));
  });

  await sleep(3000);  // warm up
  const rows = [await measure('no HTTP client'),
                await measure('50 clients on /metrics and /api/document', load(50, 'none'))];
  for (const [kind, what] of ATTACKS) rows.push(await measure(`4 clients beside ${what}`, load(4, kind)));
  rows.push(await measure('no HTTP client again'));
  host.kill('SIGTERM');
  return rows;
}

async function main(hostBinary, seconds) {
  const ms = (v) => v.toFixed(1);
  const answers = (r) => (r.served ? `${Math.round(r.served.done / seconds)} (${r.served.failed} failed)` : '—');
  const latency = (r) => (r.served?.median != null ? ms(r.served.median) : '—');
  console.log(`Paced, a tick every ${PACE_MS} ms, ${seconds} s a row:\n`);
  console.log('| | cycles | median period ms | p99 ms | max ms | late ticks | HTTP answers/s | median answer ms |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (const r of await run(hostBinary, PACE_MS, seconds))
    console.log(`| ${r.what} | ${r.cycles} | ${ms(r.median)} | ${ms(r.p99)} | ${ms(r.max)} | ${r.late} | ${answers(r)} | ${latency(r)} |`);
  console.log(`\nBack to back (--interval 0), ${seconds} s a row:\n`);
  console.log('| | cycles/s | HTTP answers/s | median answer ms |');
  console.log('|---|---|---|---|');
  for (const r of await run(hostBinary, 0, seconds))
    console.log(`| ${r.what} | ${Math.round(r.cycles / seconds)} | ${answers(r)} | ${latency(r)} |`);
}

if (process.argv[2] === '--hammer') {
  await hammer(process.argv[3], Number(process.argv[4]), Number(process.argv[5]), process.argv[6] ?? 'none');
} else {
  if (!process.argv[2]) {
    console.error('usage: node bench/http_load.mjs HOST_BINARY [SECONDS_PER_PHASE]');
    process.exit(2);
  }
  await main(process.argv[2], Number(process.argv[3] || 20));
}
