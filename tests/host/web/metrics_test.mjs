// pelmora-host --serve against the simulator: /metrics passes promtool and says what the
// register map says, in base units, and which units answer, /api/document is the 801 text the host printed, /api/history renders
// stored records.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { HOST, getJson, scratchDir, startHost, until, watchdog, writeImage } from './support.mjs';

watchdog(120);

const dir = scratchDir();
// From the register map: input register 30014 (整机数据-输出A相电流, / 10) = 182 → 18.2 A;
// 30007 (输入A相功率因数, / 100) = 97 → 0.97; 30021 (输出B相负载率, %) = 57 → 0.57; 30037
// (电池后备时间, min) = 45 → 2700 s; 30018 (输出B相有功功率, / 100 kW) = 201 → 2010 W; 30063
// (并机输出B相总视在功率, / 1000 kVA) = 1001 → 1001 VA; 30039 (环境温度, / 10 °C) = 245 → 24.5;
// discrete input 10066 (整机告警位-辅助电源故障) on.
const image = writeImage(dir, 'image.json',
                         { 30014: 182, 30007: 97, 30021: 57, 30037: 45, 30018: 201, 30063: 1001, 30039: 245, 10066: 1 });
const started = Math.floor(Date.now() / 1000) - 1;
const host = await startHost(['--serve', '127.0.0.1:0', '--interval', '200', '--status', '0',
                              '--history', path.join(dir, 'records.db'), '--sim-arg=--image', `--sim-arg=${image}`]);
await until('two cycles', async () => (await getJson(`${host.url}api/status`)).units[0]?.cycles >= 2);

test('serves on loopback only', () => {
  assert.match(host.url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
});

test('/metrics passes promtool and carries the register map\'s values', async () => {
  const response = await fetch(`${host.url}metrics`);
  assert.equal(response.status, 200);
  assert.match(response.headers.get('content-type'), /^text\/plain; version=0\.0\.4/);
  // The signal samples come from the document's digest, made on a thread of its own after the
  // cycle: under emulation it can come a while after the cycle counters.
  const text = await until('the first digest in /metrics', async () => {
    const body = await (await fetch(`${host.url}metrics`)).text();
    return body.includes('pelmora_current_amperes{') && body;
  }, 60);

  const check = spawnSync('promtool', ['check', 'metrics'], { input: text, encoding: 'utf8' });
  assert.equal(check.error, undefined, 'promtool runs (Debian package prometheus)');
  assert.equal(check.status, 0, `promtool check metrics:\n${check.stdout}${check.stderr}`);
  assert.equal(`${check.stdout}${check.stderr}`.trim(), '', 'no lint findings');

  const sample = (line) => assert.ok(text.includes(`${line}\n`), `missing: ${line}`);
  // Phase and side as the names say: A相 L1, B相 L2; 输入 input, 输出 output, 电池 battery. Beside
  // the signal's name its ASCII one: its side, phase and quantity (output.l1.current).
  const signal = (family, name, ascii, places, value) =>
    sample(`${family}{unit="1",signal="${name}",name="${ascii}"${places}} ${value}`);
  signal('pelmora_current_amperes', '整机数据-输出A相电流', 'output.l1.current', ',phase="L1",side="output"', '18.2');
  signal('pelmora_power_factor', '整机数据-输入A相功率因数', 'input.l1.power_factor', ',phase="L1",side="input"', '0.97');
  signal('pelmora_load_ratio', '整机数据-输出B相负载率', 'output.l2.load_percent', ',phase="L2",side="output"', '0.57');
  signal('pelmora_backup_time_seconds', '整机数据-电池后备时间', 'battery.backup_time', ',side="battery"', '2700');
  signal('pelmora_active_power_watts', '整机数据-输出B相有功功率', 'output.l2.active_power', ',phase="L2",side="output"',
         '2010');
  signal('pelmora_apparent_power_volt_amperes', '并机数据-并机输出B相总视在功率', 'parallel.output.l2.total_apparent_power',
         ',phase="L2",side="output"', '1001');
  signal('pelmora_temperature_celsius', '整机数据-环境温度', 'ambient.temperature', '', '24.5');
  // The simulator's own image: on mains (discrete input 10016 set, 30083 bit 10 clear), run
  // state 4 (30080).
  sample('pelmora_state{unit="1",signal="整机状态位-输入供电模式",name="status.input.supply_mode",side="input",' +
         'state="输入供电"} 1');
  sample('pelmora_state{unit="1",signal="整机状态数据-运行状态",name="run.state",state="市电状态"} 1');
  sample('pelmora_alarm{unit="1",signal="整机告警位-辅助电源故障",name="alarm.auxiliary_power_supply_fault"} 1');
  sample('pelmora_alarm{unit="1",signal="整机告警位-过载",name="alarm.overload"} 0');
  // Every signal's series has both names, and no two signals of a family share an ASCII one.
  const series = text.split('\n').filter((line) => line.includes(',signal="'));
  assert.ok(series.length > 250, `${series.length} series of signals`);
  const named = new Set();
  for (const line of series) {
    const found = /^(\w+)\{unit="1",signal="[^"]+",name="([a-z0-9_.]+)"/.exec(line);
    assert.ok(found, `no ASCII name: ${line}`);
    assert.ok(!named.has(`${found[1]} ${found[2]}`), `twice: ${line}`);
    named.add(`${found[1]} ${found[2]}`);
  }
  sample('pelmora_up{unit="1"} 1');
  assert.doesNotMatch(text, /\{address="/, 'the unit\'s address is label unit');
  // Which build, which plug-in, which line: the host's own simulator is on a pseudo-terminal.
  const version = spawnSync(HOST, ['--version'], { encoding: 'utf8' }).stdout.trim().split(' ')[1];
  assert.match(text, new RegExp(`^pelmora_build_info\\{version="${version.replace(/\./g, '\\.')}",plugin="/[^"]*/pelmora\\.so"\\} 1$`, 'm'));
  assert.match(text, /^pelmora_device_info\{unit="1",port="\/dev\/pts\/\d+"\} 1$/m);
  // Status bits are states, counts a family of their own: neither is in pelmora_signal.
  assert.match(text, /^pelmora_state\{unit="1",signal="整机状态位-[^"]+",name="status\.[a-z0-9_.]+"\} [01]$/m);
  assert.match(text, /^pelmora_modules\{unit="1",signal="并机数据-并机上电总台数",name="parallel\.power_up_total_units"\} \d+$/m);
  assert.doesNotMatch(text, /^pelmora_signal\{[^}]*(状态位|台数)/m);
  const counter = (name) => Number(new RegExp(`^${name}\\{unit="1"\\} (\\d+)$`, 'm').exec(text)?.[1]);
  const cycles = counter('pelmora_cycles_total');
  assert.ok(cycles >= 2, `cycles ${cycles}`);
  assert.ok(counter('pelmora_frames_sent_total') >= 10 * cycles, 'ten requests a cycle');
  assert.equal(counter('pelmora_timeouts_total'), 0);
  const stamp = Number(/^pelmora_last_cycle_timestamp_seconds\{unit="1"\} (\d+(\.\d+)?)$/m.exec(text)?.[1]);
  assert.ok(stamp >= started && stamp <= Date.now() / 1000, `last cycle at ${stamp}, host started at ${started}`);
});

test('a unit that never answers is in /metrics from the start, down', async () => {
  // Its simulator drops every request, so no cycle completes; the first tick waits 10 s for
  // its answer, and only then do the poll loop's counters reach the server: what /metrics
  // says of the unit before that comes from the units the host was told to poll.
  const silent = await startHost(['--serve', '127.0.0.1:0', '--interval', '200', '--status', '0', '--timeout', '10000',
                                  '--retries', '0', '--sim-arg=--drop-every', '--sim-arg=1']);
  try {
    const text = await (await fetch(`${silent.url}metrics`)).text();
    const check = spawnSync('promtool', ['check', 'metrics'], { input: text, encoding: 'utf8' });
    assert.equal(`${check.stdout}${check.stderr}`.trim(), '', 'no lint findings');
    for (const line of ['pelmora_up{unit="1"} 0', 'pelmora_last_cycle_timestamp_seconds{unit="1"} 0',
                        'pelmora_cycles_total{unit="1"} 0'])
      assert.ok(text.includes(`${line}\n`), `missing: ${line}\n${text}`);
    assert.doesNotMatch(text, /^pelmora_alarm\{/m, 'no document: no alarm samples');
  } finally {
    await silent.stop('SIGTERM');
  }
});

test('a unit that never answers is a lost link once its first request has had its tries', async () => {
  const silent = await startHost(['--serve', '127.0.0.1:0', '--interval', '200', '--status', '0', '--timeout', '200',
                                  '--retries', '1', '--sim-arg=--drop-every', '--sim-arg=1']);
  try {
    const unit = await until('the link lost', async () => {
      const status = await getJson(`${silent.url}api/status`);
      return status.units[0]?.lost && status.units[0];
    }, 30);
    assert.match(unit.link, /^no answer for \d+ s$/);
    assert.equal(unit.up, false);
    assert.ok(Date.parse(unit.lost_since) > 0, unit.lost_since);
    assert.equal(unit.answered, 0);
    const text = await (await fetch(`${silent.url}metrics`)).text();
    assert.ok(text.includes('pelmora_up{unit="1"} 0\n'), text);
  } finally {
    await silent.stop('SIGTERM');
  }
});

test('/api/document is the 801 text of a cycle the host printed', async () => {
  const response = await fetch(`${host.url}api/document`);
  assert.equal(response.status, 200);
  const text = await response.text();
  // The host hands the text to the server just before it prints it, as one line.
  assert.ok(text.endsWith('}\n'));
  await until('the served text among the printed lines', () => host.documents().includes(text.slice(0, -1)), 10);
  const document = JSON.parse(text);
  assert.equal(document['整机数据-输出A相电流'], Math.fround(182 / 10));
  assert.equal(document.AlertArray['整机告警位-辅助电源故障'], true);
});

test('/api/status counts what /metrics counts', async () => {
  const status = await getJson(`${host.url}api/status`);
  assert.equal(status.history, true);
  assert.equal(status.stale, false);
  const [unit] = status.units;
  assert.equal(unit.unit, 1);
  assert.ok(unit.answered <= unit.sent);
  assert.ok(unit.last_cycle_age_s < 60);
  assert.ok(Date.parse(unit.last_cycle_at) > 0);
  // The host's one form of a time: local, to the second, with the zone's offset.
  const iso = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/;
  for (const at of [status.now, unit.last_cycle_at, unit.last_answer_at]) assert.match(at, iso);
});

test('/api/history renders the stored records through the plug-in', async () => {
  const name = encodeURIComponent('整机数据-输出A相电流');
  const alarm = encodeURIComponent('整机告警位-辅助电源故障');
  const history = await getJson(`${host.url}api/history?signal=${name}&signal=${alarm}&since=${started}`);
  assert.ok(history.matched >= 2, JSON.stringify(history));
  assert.equal(history.t.length, history.values['整机数据-输出A相电流'].length);
  assert.ok(history.t.every((t, i) => i === 0 || t > history.t[i - 1]), 'oldest first');
  assert.ok(history.t[0] >= started * 1000);
  assert.deepEqual(new Set(history.values['整机数据-输出A相电流']), new Set([18.2]));
  assert.deepEqual(new Set(history.values['整机告警位-辅助电源故障']), new Set([1]));

  for (const [query, status] of [[`signal=${name}&since=last%20week`, 400],
                                 [`signal=${name}&since=2026-02-31T00:00:00Z`, 400],  // no such day
                                 [`signal=${name}&since=10000-01-01T00:00:00Z`, 400],  // past the stored times
                                 ['signal=%FF', 400],
                                 [`signal=${encodeURIComponent('整机数据-没有这个')}`, 404]]) {
    const response = await fetch(`${host.url}api/history?${query}`);
    assert.equal(response.status, status, query);
    const body = Buffer.from(await response.arrayBuffer());
    assert.equal(body.toString('utf8').includes('\ufffd'), false, `${query}: the answer is UTF-8 text`);
    JSON.parse(body.toString('utf8'));
  }
});

test('writes nothing over HTTP', async () => {
  for (const method of ['POST', 'PUT', 'DELETE', 'PATCH']) {
    const response = await fetch(`${host.url}api/document`, { method, body: '{}' });
    assert.equal(response.status, 405, method);
  }
});

test('an address it cannot have is bad use, said before any polling', () => {
  const taken = host.url.slice('http://'.length, -1);
  for (const [serve, why, more = []] of [['::1:8080', 'brackets'], ['127.0.0.1:99999', 'port from 0 to 65535'],
                                        [taken, `cannot listen on ${taken}`], ['*:8080', 'not "*"'],
                                        ['127.0.0.1:0', 'one name, not a pattern', ['--allow-host', '*']]]) {
    const run = spawnSync(HOST, ['--serve', serve, ...more, '--cycles', '1', '--status', '0'],
                          { encoding: 'utf8', timeout: 60_000 });
    assert.equal(run.status, 2, `${serve}: ${run.stderr}`);
    assert.match(run.stderr, /pelmora-host: --(serve|allow-host) /);
    assert.ok(run.stderr.includes(why), `${serve}: ${run.stderr}`);
    assert.equal(run.stdout, '', 'no document printed');
  }
});

test('stops cleanly on SIGTERM', async () => {
  const { code } = await host.stop('SIGTERM');
  assert.equal(code, 0, host.err.slice(-2000));
});
