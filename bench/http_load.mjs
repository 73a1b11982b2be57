// Cycle times of pelmora-host with and without HTTP clients hammering /metrics and
// /api/document, alone and beside hostile clients (heads trickled a byte at a time, answers
// never read, idle connections, endless header lines, thousands of ranges), polling its own
// simulator on a pseudo-terminal two ways:
// - paced, a tick every 10 ms: the periods between document lines show whether anything held
//   a tick up (a late tick is one more than 5 ms after its time);
// - back to back (--interval 0): cycles a second, which CPU taken by the server lowers.
// The clients run in a child process, so that the measuring one stays idle.
// Then honest clients beside the floods of idle connections and of series requests.
//   node bench/http_load.mjs HOST_BINARY [SECONDS_PER_PHASE] [honest]   (honest: that part alone)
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

// Honest clients beside floods, on a host polling every 100 ms:
// - an open page polling /api/view every second and a scrape of /metrics every 5 s, each on a
//   keep-alive connection of its own, while 200 new connections a second open and never send
//   anything, for at least two minutes: the share of their requests answered 200 at the first
//   try;
// - `/` asked for ten times a second while 60 clients ask /api/series for 16 signals each, as
//   fast as they are answered: its median and worst answer times, and what the series got.
async function honest(hostBinary, seconds) {
  const host = spawn(hostBinary, ['--interval', '100', '--status', '0', '--serve', '127.0.0.1:0'],
                     { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  host.stderr.on('data', (chunk) => { err += chunk; });
  let url = null;
  for (let i = 0; i < 300 && !url; ++i) {
    url = /serving (\S+)/.exec(err)?.[1];
    await sleep(100);
  }
  if (!url) throw new Error(`no "serving" line:\n${err}`);
  const { hostname, port } = new URL(url);
  const get = (agent, path) => new Promise((resolve) => {
    const start = performance.now();
    const request = http.get(new URL(path, url), { agent }, (response) => {
      response.on('data', () => {});
      response.on('end', () => resolve({ status: response.statusCode, ms: performance.now() - start }));
    });
    request.on('error', (error) => resolve({ status: error.code || error.message, ms: performance.now() - start }));
    request.setTimeout(10_000, () => request.destroy());
  });
  await sleep(3000);  // warm up: an hour of samples begins

  // The idle flood.
  const tries = [];
  const page = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const scraper = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const idle = [];
  const flood = setInterval(() => {
    for (let i = 0; i < 20; ++i) {
      const socket = net.connect({ host: hostname, port: Number(port) });
      socket.on('error', () => {});
      socket.on('close', () => socket.destroy());
      idle.push(socket);
    }
  }, 100);
  // At least two minutes: a share of 99 % needs well over a hundred tries to tell.
  const end = Date.now() + Math.max(seconds, 120) * 1000;
  const poll = async (agent, path, every) => {
    while (Date.now() < end) {
      const next = Date.now() + every;
      tries.push(await get(agent, path));
      await sleep(Math.max(0, next - Date.now()));
    }
  };
  await Promise.all([poll(page, '/api/view', 1000), poll(scraper, '/metrics', 5000)]);
  clearInterval(flood);
  for (const socket of idle) socket.destroy();
  page.destroy();
  scraper.destroy();
  const firstTry = tries.filter((t) => t.status === 200).length;
  const failures = {};
  for (const t of tries) if (t.status !== 200) failures[t.status] = (failures[t.status] ?? 0) + 1;

  // The series flood.
  await sleep(3000);
  const text = await new Promise((resolve) => http.get(new URL('/metrics', url), (response) => {
    let body = '';
    response.setEncoding('utf8');
    response.on('data', (chunk) => { body += chunk; });
    response.on('end', () => resolve(body));
  }));
  const names = [...new Set([...text.matchAll(/^pelmora_\w+?_(?:volts|amperes|hertz|ratio)\{[^}]*signal="([^"]+)"/gm)]
    .map((m) => m[1]))].slice(0, 16);
  const query = `/api/series?${names.map((n) => `signal=${encodeURIComponent(n)}`).join('&')}`;
  // The flood runs in a process of its own, so that this one measures `/` alone.
  const seriesDone = new Promise((resolve) => {
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--series', url, query, String(seconds)],
                        { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('exit', () => resolve(JSON.parse(out || '{}')));
  });
  await sleep(500);
  const pageAgent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const took = [];
  const stop = Date.now() + seconds * 1000;
  while (Date.now() < stop) {
    const answer = await get(pageAgent, '/');
    took.push(answer.status === 200 ? answer.ms : Infinity);
    await sleep(100);
  }
  const series = await seriesDone;
  pageAgent.destroy();
  host.kill('SIGTERM');
  took.sort((a, b) => a - b);
  return {
    firstTry: { ok: firstTry, all: tries.length, failures },
    page: { median: took[Math.floor(took.length / 2)], worst: took[took.length - 1], count: took.length },
    series,
  };
}

async function cycles(hostBinary, seconds, ms, answers, latency) {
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

async function main(hostBinary, seconds, only) {
  const ms = (v) => v.toFixed(1);
  const answers = (r) => (r.served ? `${Math.round(r.served.done / seconds)} (${r.served.failed} failed)` : '—');
  const latency = (r) => (r.served?.median != null ? ms(r.served.median) : '—');
  if (only !== 'honest') await cycles(hostBinary, seconds, ms, answers, latency);
  const h = await honest(hostBinary, seconds);
  console.log(`\nHonest clients beside floods (--interval 100), the idle flood ${Math.max(seconds, 120)} s, the series flood ${seconds} s:\n`);
  console.log('| | measured | goal |');
  console.log('|---|---|---|');
  const share = (100 * h.firstTry.ok) / Math.max(1, h.firstTry.all);
  const failed = Object.keys(h.firstTry.failures).length ? ` (failed: ${JSON.stringify(h.firstTry.failures)})` : '';
  console.log(`| a page polling every second and a scrape every 5 s beside 200 new idle connections a second: first-try success | ${share.toFixed(1)} % of ${h.firstTry.all}${failed} | ≥ 99 % |`);
  console.log(`| \`/\` beside 60 clients asking /api/series for 16 signals each: median answer | ${ms(h.page.median)} ms (worst ${ms(h.page.worst)} ms, ${h.page.count} asked) | < 50 ms |`);
  console.log(`| what the series flood got | ${Object.entries(h.series).map(([k, v]) => `${v} × ${k}`).join(', ')} | |`);
}

// 60 keep-alive clients asking for `query` as fast as they are answered; prints what they got.
async function seriesFlood(url, query, seconds) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 60 });
  const got = {};
  const end = Date.now() + seconds * 1000;
  await Promise.all(Array.from({ length: 60 }, async () => {
    while (Date.now() < end) {
      const status = await new Promise((resolve) => {
        const request = http.get(new URL(query, url), { agent }, (response) => {
          response.resume();
          response.on('end', () => resolve(response.statusCode));
        });
        request.on('error', (error) => resolve(error.code || error.message));
      });
      got[status] = (got[status] ?? 0) + 1;
    }
  }));
  agent.destroy();
  console.log(JSON.stringify(got));
}

if (process.argv[2] === '--series') {
  await seriesFlood(process.argv[3], process.argv[4], Number(process.argv[5]));
} else if (process.argv[2] === '--hammer') {
  await hammer(process.argv[3], Number(process.argv[4]), Number(process.argv[5]), process.argv[6] ?? 'none');
} else {
  if (!process.argv[2]) {
    console.error('usage: node bench/http_load.mjs HOST_BINARY [SECONDS_PER_PHASE] [honest]');
    process.exit(2);
  }
  await main(process.argv[2], Number(process.argv[3] || 20), process.argv[4]);
}
