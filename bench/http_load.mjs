// Cycle times of pelmora-host with and without 50 HTTP clients hammering /metrics and
// /api/document, polling its own simulator on a pseudo-terminal two ways:
// - paced, a tick every 10 ms: the periods between document lines show whether anything held
//   a tick up (a late tick is one more than 5 ms after its time);
// - back to back (--interval 0): cycles a second, which CPU taken by the server lowers.
// The clients run in a child process, so that the measuring one stays idle.
//   node bench/http_load.mjs HOST_BINARY [SECONDS_PER_PHASE]
//   node bench/http_load.mjs --hammer URL CLIENTS SECONDS     (the child)
import { spawn } from 'node:child_process';
import http from 'node:http';
import { fileURLToPath } from 'node:url';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function hammer(url, clients, seconds) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
  const end = Date.now() + seconds * 1000;
  let done = 0;
  let failed = 0;
  const reasons = {};
  const one = (path) => new Promise((resolve) => {
    const request = http.get(new URL(path, url), { agent }, (response) => {
      response.on('data', () => {});
      response.on('end', () => { if (response.statusCode === 200) done++; else failed++; resolve(); });
    });
    request.on('error', (error) => { failed++; reasons[error.code || error.message] = (reasons[error.code || error.message] || 0) + 1; resolve(); });
    request.setTimeout(10_000, () => request.destroy());
  });
  await Promise.all(Array.from({ length: clients }, async (_, i) => {
    for (let n = 0; Date.now() < end; ++n) await one((i + n) % 2 ? '/metrics' : '/api/document');
  }));
  agent.destroy();
  if (failed) console.error('failures:', JSON.stringify(reasons));
  console.log(JSON.stringify({ done, failed }));
}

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
  const load = () => new Promise((resolve) => {
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--hammer', url, '50', String(seconds)],
                        { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('exit', () => resolve(JSON.parse(out || '{}')));
  });

  await sleep(3000);  // warm up
  const rows = [await measure('no HTTP client'), await measure('50 clients on /metrics and /api/document', load),
                await measure('no HTTP client again')];
  host.kill('SIGTERM');
  return rows;
}

async function main(hostBinary, seconds) {
  const ms = (v) => v.toFixed(1);
  const answers = (r) => (r.served ? `${Math.round(r.served.done / seconds)} (${r.served.failed} failed)` : '—');
  console.log(`Paced, a tick every ${PACE_MS} ms, ${seconds} s a row:\n`);
  console.log('| | cycles | median period ms | p99 ms | max ms | late ticks | HTTP answers/s |');
  console.log('|---|---|---|---|---|---|---|');
  for (const r of await run(hostBinary, PACE_MS, seconds))
    console.log(`| ${r.what} | ${r.cycles} | ${ms(r.median)} | ${ms(r.p99)} | ${ms(r.max)} | ${r.late} | ${answers(r)} |`);
  console.log(`\nBack to back (--interval 0), ${seconds} s a row:\n`);
  console.log('| | cycles/s | HTTP answers/s |');
  console.log('|---|---|---|');
  for (const r of await run(hostBinary, 0, seconds))
    console.log(`| ${r.what} | ${Math.round(r.cycles / seconds)} | ${answers(r)} |`);
}

if (process.argv[2] === '--hammer') {
  await hammer(process.argv[3], Number(process.argv[4]), Number(process.argv[5]));
} else {
  if (!process.argv[2]) {
    console.error('usage: node bench/http_load.mjs HOST_BINARY [SECONDS_PER_PHASE]');
    process.exit(2);
  }
  await main(process.argv[2], Number(process.argv[3] || 20));
}
