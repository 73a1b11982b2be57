// The live page as a person sees it, in headless Chromium: the headline, the values of the
// register map with their units, the alarm summary, an alarm that turns up in red when the UPS
// raises it, the plot (load and charge by default, one axis per unit, 24-hour times, the choice
// kept across a reload), the unit selector, and the link's loss as the first alarm with a gap in
// the plot. The UPS is the simulator on a pseudo-terminal behind a by-id style link, answering
// as units 1 and 2; "raising an alarm" is a second simulator, started with the alarm input on,
// plugged in under the same name.
//
//   node page_test.mjs [--screenshot PATH]   (PATH: the picture of docs/live-page.md)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { WEB_MODULES, pointLink, scratchDir, startHost, startSimulator, until, watchdog, writeImage } from './support.mjs';

if (process.env.PELMORA_SKIP_BROWSER) {
  console.log(`# SKIP: ${process.env.PELMORA_SKIP_BROWSER}`);
  process.exit(77);
}
const CHROMIUM = process.env.PELMORA_CHROMIUM || '/usr/bin/chromium';
assert.ok(fs.existsSync(CHROMIUM), `${CHROMIUM} is missing: run scripts/setup (Debian package chromium)`);
const { chromium } = await import(path.join(WEB_MODULES, 'playwright-core', 'index.mjs'));
const shotAt = process.argv.indexOf('--screenshot');
const SCREENSHOT = shotAt > 0 ? path.resolve(process.argv[shotAt + 1]) : null;

watchdog(230);

const dir = scratchDir();
const link = path.join(dir, 'ttyUPS');
// Input registers (docs/signals.md): 30000 整机数据-输入A相电压 / 10 = 220.3 V; 30007
// 整机数据-输入A相功率因数 / 100 = 0.97, no unit; 30013 整机数据-输出频率 / 10 = 50 Hz; 30014
// 整机数据-输出A相电流 / 10 = 18.2 A; 30020-30022 the output phases' load, 37, 42, 39 %; 30036
// 整机数据-电池容量率 86 %; 30037 整机数据-电池后备时间 52 min; 30038 整机数据-电池温度 / 10 = 25.3 °C.
// The simulator's own status words say the inverter supplies the output (30081 bits 7-8 = 2,
// 逆变供电) from the input (30083 bit 10 = 0, 输入供电): on mains. Unit 2 draws 9.5 A and its
// battery is at 61 %. The alarm image adds discrete input 10066, 整机告警位-辅助电源故障, and the
// mains voltage alarm of the whole unit (10093, 30088 bit 6) and of module 1 (30115 bit 6): one
// alarm with two sources.
const quiet = { 30000: 2203, 30007: 97, 30013: 500, 30014: 182, 30020: 37, 30021: 42, 30022: 39, 30036: 86,
                30037: 52, 30038: 253 };
const imageQuiet = writeImage(dir, 'quiet.json', quiet);
const imageAlarm = writeImage(dir, 'alarm.json', { ...quiet, 10066: 1, 10093: 1, 30088: 64, 30115: 64 });
const imageUnit2 = writeImage(dir, 'unit2.json', { 30014: 95, 30036: 61 });
const ALARM = '整机告警位-辅助电源故障';
const CALM = '整机告警位-母线电压异常';  // an alarm input that stays 正常
const MAINS = '整机告警位-市电电压异常';
const MODULE_MAINS = '模块1-整流模块市电电压异常';
const ISO_TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/;
const DEFAULT_PLOTTED = ['整机数据-输出A相负载率', '整机数据-输出B相负载率', '整机数据-输出C相负载率',
                         '整机数据-电池容量率'];

const simulator = (image) => startSimulator(['--units', '1,2', '--image', image, '--unit-image', `2=${imageUnit2}`]);
let sim = await simulator(imageQuiet);
pointLink(link, sim.path);
const host = await startHost(['--port', link, '--unit', '1,2', '--serve', '127.0.0.1:0', '--interval', '200',
                              '--timeout', '200', '--retries', '0', '--status', '0']);

const browser = await chromium.launch({
  executablePath: CHROMIUM,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});  // playwright gives it a fresh --user-data-dir of its own
const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
const requests = [];
const complaints = [];
page.on('request', (request) => requests.push(request.url()));
page.on('console', (message) => { if (message.type() === 'error') complaints.push(message.text()); });
page.on('pageerror', (error) => complaints.push(error.message));

const row = (name) => page.locator(`tr[data-signal="${name}"]`);
const valueOf = (name) => row(name).locator('td.value');
const headline = async () => (await page.locator('#headline-state').textContent()) +
                             (await page.locator('#headline-link').textContent());
const rgb = async (locator, property = 'color') =>
  (await locator.evaluate((node, p) => getComputedStyle(node)[p], property)).match(/\d+/g).map(Number);
const isRed = ([r, g, b]) => r >= 150 && g < 80 && b < 80;
// What the chart draws, as uPlot holds it: the series' names, the y axes' labels, the columns.
const chart = () => page.evaluate(() => state.chart && {
  series: state.chart.series.slice(1).map((s) => s.label),
  axes: state.chart.axes.slice(1).map((a) => a.label),
  ticks: state.chart.axes[0]._values,
  data: state.chart.data,
});
const plotted = async () => (await until('a chart', chart)).series;

test('a headline, then the values of the register map with their units', async () => {
  await page.goto(host.url);
  await page.locator('#no-alarms').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#no-alarms').textContent(), 'No active alarms');
  assert.equal(await headline(), 'on mains · load 42 % · battery 86 % · 52 min · no alarms · link ok');
  assert.match(await page.locator('#headline-time').textContent(), /^at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
  const headlineTop = (await page.locator('#headline').boundingBox()).y;
  assert.ok(headlineTop < (await page.locator('#alarms').boundingBox()).y, 'the headline above the alarms');

  const expected = [
    ['整机数据-输入A相电压', '220.3', 'V'], ['整机数据-输入A相功率因数', '0.97', ''],
    ['整机数据-输出频率', '50', 'Hz'], ['整机数据-输出A相电流', '18.2', 'A'], ['整机数据-输出B相负载率', '42', '%'],
    ['整机数据-电池容量率', '86', '%'], ['整机数据-电池后备时间', '52', 'min'], ['整机数据-电池温度', '25.3', '°C'],
  ];
  for (const [name, value, unit] of expected) {
    assert.equal(await valueOf(name).textContent(), value, name);
    assert.equal(await row(name).locator('td.unit').textContent(), unit, name);
  }
  assert.equal(await page.locator('#stale').isVisible(), false);
  assert.match(await page.locator('#link-frames-sent dd').textContent(), /^[1-9]\d*$/);
});

test('plots the output load and the battery charge by default, on a % axis, in 24-hour time', async () => {
  assert.deepEqual(await plotted(), DEFAULT_PLOTTED);
  for (const name of DEFAULT_PLOTTED) assert.equal(await row(name).locator('input[type=checkbox]').isChecked(), true);
  // Some seconds of samples: one alone spans no time to tick.
  const { axes, ticks } = await until('a few samples', async () => {
    const drawn = await chart();
    return drawn.data[0].length >= 5 && drawn;
  }, 30);
  assert.deepEqual(axes, ['%']);
  assert.ok(ticks.length > 0);
  for (const tick of ticks) assert.match(tick, /^\d\d:\d\d(:\d\d)?(\n\d{4}-\d\d-\d\d)?$/);
  assert.match(ticks[0], /\n\d{4}-\d\d-\d\d$/, 'the first tick has the date');

  await page.locator('#chart .u-over').hover();
  const legend = page.locator('#chart .u-legend .u-series');
  assert.match(await legend.nth(0).locator('.u-value').textContent(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
  assert.equal(await legend.nth(1).locator('.u-value').textContent(), '37 %');
  await page.mouse.move(0, 0);
});

test('the unit selector shows the other unit', async () => {
  assert.equal(await page.locator('#unit-picker').isVisible(), true);
  await page.locator('#unit-select').selectOption('2');
  await page.locator('#unit-label', { hasText: 'unit 2' }).waitFor();
  await until('unit 2\'s values', async () => (await valueOf('整机数据-输出A相电流').textContent()) === '9.5', 30);
  assert.equal(await headline(), 'on mains · load 42 % · battery 61 % · 52 min · no alarms · link ok');
  await until('unit 2\'s plot', async () => (await chart())?.data[4].at(-1) === 61, 30);
  assert.deepEqual(await plotted(), DEFAULT_PLOTTED, 'the same signals');

  await page.locator('#unit-select').selectOption('1');
  await until('unit 1\'s values', async () => (await valueOf('整机数据-输出A相电流').textContent()) === '18.2', 30);
});

test('an alarm the UPS raises turns up first, in red, with the time it was first seen', async () => {
  pointLink(link, path.join(dir, 'unplugged'));
  await sim.stop();
  sim = await simulator(imageAlarm);
  pointLink(link, sim.path);

  const alarm = page.locator('#alarm-list li.alarm', { hasText: ALARM });
  await alarm.waitFor({ state: 'visible', timeout: 60_000 });
  assert.equal(await page.locator('#no-alarms').isVisible(), false);
  // The unit's and module 1's mains alarm are one, with both sources; the document keeps both.
  // (A cycle that straddled the new simulator's start may show one source a cycle before the other.)
  const mains = page.locator('#alarm-list li.alarm', { hasText: MAINS });
  await until('both sources of the mains alarm', async () =>
    (await mains.count()) === 1 && (await mains.locator('.sources').textContent()) === 'unit, module 1', 30);
  assert.equal(await page.locator('#alarm-list li', { hasText: MODULE_MAINS }).count(), 0);
  // The lost link's alarm goes with the first answer of the new simulator, which a slow host
  // may show a moment after the UPS's own.
  await until('two alarms counted', async () => (await page.locator('#alarm-count').textContent()) === '(2)', 30);
  assert.match(await alarm.locator('.since').textContent(), /^first seen \d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
  assert.ok(isRed(await rgb(alarm)), 'red');
  const alarmsTop = (await page.locator('#alarms').boundingBox()).y;
  const groupsTop = (await page.locator('#groups').boundingBox()).y;
  assert.ok(alarmsTop < groupsTop, 'alarms above the signals');
  await until('the headline', async () => (await headline()).endsWith('· 2 alarms · link ok'), 30);
  // The alarm input's own row says so too, and stands out from one that reads 正常.
  assert.equal(await valueOf(ALARM).textContent(), '告警');
  assert.equal(await valueOf(CALM).textContent(), '正常');
  assert.ok(isRed(await rgb(valueOf(ALARM))), 'the raised row in red');
  assert.ok(!isRed(await rgb(valueOf(CALM))), 'the calm row not');
  assert.notDeepEqual(await rgb(row(ALARM), 'backgroundColor'), await rgb(row(CALM), 'backgroundColor'));
});

test('the ASCII switch names the signals, alarms and plot by their ASCII names, and is remembered', async () => {
  const label = (name) => row(name).locator('th');
  assert.equal(await label('整机数据-输出A相电流').textContent(), '输出A相电流', 'off at first');
  await page.locator('#ascii-names').check();
  // The server's names: side, phase and quantity; the group's word for an alarm.
  assert.equal(await label('整机数据-输出A相电流').textContent(), 'output.l1.current');
  assert.equal(await label('整机数据-输出A相电流').getAttribute('title'), '整机数据-输出A相电流');
  assert.equal(await label(ALARM).textContent(), 'alarm.auxiliary_power_supply_fault');
  const mains = page.locator('#alarm-list li.alarm', { hasText: 'alarm.mains_voltage_abnormal' });
  assert.equal(await mains.locator('.sources').textContent(), 'unit, module 1');
  await until('the plot named so', async () => (await chart())?.series[0] === 'output.l1.load_percent', 30);
  await page.locator('#event-list .what', { hasText: 'alarm raised: alarm.auxiliary_power_supply_fault' }).first()
    .waitFor();
  await page.reload();
  await valueOf('整机数据-输出A相电流').waitFor();
  assert.equal(await page.locator('#ascii-names').isChecked(), true, 'remembered');
  assert.equal(await label('整机数据-输出A相电流').textContent(), 'output.l1.current');
  await page.locator('#ascii-names').uncheck();
  assert.equal(await label('整机数据-输出A相电流').textContent(), '输出A相电流');
  await until('the plot named as the UPS names it', async () => (await chart())?.series[0] === DEFAULT_PLOTTED[0], 30);
});

test('plots picked signals on one axis per unit and keeps the choice across a reload', async () => {
  await row('整机数据-输出A相电流').locator('input[type=checkbox]').check();
  await row('整机数据-输入A相功率因数').locator('input[type=checkbox]').check();
  await row('整机数据-输出B相负载率').locator('input[type=checkbox]').uncheck();
  const picked = ['整机数据-输出A相负载率', '整机数据-输出C相负载率', '整机数据-电池容量率', '整机数据-输出A相电流',
                  '整机数据-输入A相功率因数'];
  await until('the picked signals plotted', async () => (await chart())?.series.length === picked.length);
  assert.deepEqual((await chart()).axes, ['%', 'A', 'no unit']);
  const legend = await page.locator('#chart .u-legend').textContent();
  assert.ok(legend.includes('整机数据-输出A相电流'), legend);
  if (SCREENSHOT) {
    await page.waitForTimeout(8000);  // a few more samples, for the picture only
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: SCREENSHOT });
  }

  await page.reload();
  await valueOf('整机数据-输出A相电流').waitFor();
  assert.deepEqual(await plotted(), picked);
  assert.equal(await row('整机数据-输出B相负载率').locator('input[type=checkbox]').isChecked(), false);
  assert.equal(await row('整机数据-输出A相电流').locator('input[type=checkbox]').isChecked(), true);
});

let unpluggedAt = 0;

test('losing the link is the first alarm, in red, at once; the headline says so and the plot stops', async () => {
  pointLink(link, path.join(dir, 'unplugged'));
  unpluggedAt = Date.now() / 1000;
  await sim.stop();
  // The line's loss is the link's, at once: far sooner than the minute without a cycle that
  // would say it otherwise.
  const lost = page.locator('#alarm-list li.link-lost');
  await lost.waitFor({ state: 'visible', timeout: 30_000 });
  const first = page.locator('#alarm-list li').first();
  const text = await first.locator('.alarm-name').textContent();
  assert.match(text, /^Link lost: line lost for \d+ s: \S.*$/);
  const time = '\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d';
  assert.match(await first.locator('.since').textContent(), new RegExp(`^since ${time}, last cycle ${time}$`));
  assert.ok(isRed(await rgb(first)), 'red');
  assert.equal(await page.locator('#no-alarms').isVisible(), false);
  assert.equal(await page.locator('#alarm-count').textContent(), '(3)', 'the link and the UPS\'s last alarms');
  assert.match(await headline(), /^on mains · .* · 2 alarms · line lost for \d+ s: \S.*$/);
  assert.ok(isRed(await rgb(page.locator('#headline-link'))), 'the link part in red');

  const banner = page.locator('#stale');
  assert.equal(await banner.isVisible(), true);
  assert.match(await banner.textContent(),
               new RegExp(`^STALE: link lost \\(line lost for \\d+ s: .+\\)\\. The values below were read at ${time}, ` +
                          'before the loss\\.$'));
  const values = await valueOf('整机数据-输出A相电流').evaluate((node) => getComputedStyle(node).textDecorationLine);
  assert.equal(values, 'line-through', 'the old values are struck through');
  // The silence up to now is no line.
  await until('the plot to end in a gap', async () => (await chart())?.data[1].at(-1) === null, 30);
});

test('the plot breaks where cycles were missing', async () => {
  sim = await simulator(imageQuiet);
  const pluggedAt = Date.now() / 1000;
  pointLink(link, sim.path);
  await page.locator('#alarm-list li.link-lost').waitFor({ state: 'detached', timeout: 60_000 });
  // The first cycle after the link is back may still hold blocks read before it went, from the
  // simulator of the test before: the quiet UPS's headline comes with the first whole cycle of
  // its own.
  const quiet = 'on mains · load 42 % · battery 86 % · 52 min · no alarms · link ok';
  await until('the quiet UPS\'s headline', async () => (await headline()) === quiet, 30);
  // A null between two samples at least the silence apart, and drawn samples on both sides.
  const silence = pluggedAt - unpluggedAt;
  const gap = await until('a gap between samples', async () => {
    const { data } = await chart();
    const [t, load] = data;
    for (let i = 1; i < t.length - 1; i++)
      if (load[i] === null && load[i - 1] !== null && load[i + 1] !== null) return t[i + 1] - t[i - 1];
    return 0;
  }, 60);
  assert.ok(gap >= silence, `${gap} s, the silence ${silence} s`);
});

test('the events say what happened, newest first, the same alarm of the unit and module 1 once', async () => {
  // Since the quiet start: the line lost and back, the alarms raised, the line lost and back
  // again, the alarms cleared.
  // The unit's and module 1's mains alarm: both sources, or (a cycle straddling a simulator's
  // start, the two words read from two simulators) the one that came first or went last alone.
  const mainsAlarm = (verb) => (text) =>
    [`${verb}: ${MAINS} (unit, module 1)`, `${verb}: ${MAINS}`, `${verb}: ${MODULE_MAINS}`].includes(text);
  const cleared = mainsAlarm('alarm cleared');
  const raised = mainsAlarm('alarm raised');
  const events = () => page.locator('#event-list li').evaluateAll((items) => items.map((item) => ({
    time: item.querySelector('.time').textContent,
    unit: item.querySelector('.unit')?.textContent,
    what: item.querySelector('.what').textContent,
  })));
  await until('the alarms cleared in the list', async () => (await events()).some((e) => cleared(e.what)), 30);
  const all = await events();
  assert.ok(all.length <= 50, `${all.length} events`);
  assert.equal(await page.locator('#no-events').isVisible(), false);
  for (const event of all) assert.match(event.time, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
  const unit1 = all.filter((event) => event.unit === 'unit 1').map((event) => event.what);
  const at = (what) => unit1.findIndex((text) =>
    typeof what === 'function' ? what(text) : text === what || text.startsWith(`${what}:`));
  // Newest first: the indices grow back in time.
  const order = [cleared, 'link back', 'link lost', raised, `alarm raised: ${ALARM}`];
  const indices = order.map(at);
  assert.ok(indices.every((i) => i >= 0), `${JSON.stringify(unit1)}`);
  assert.ok(indices[0] < indices[1] && indices[1] < indices[2] && indices[2] < indices[3], JSON.stringify(unit1));
  assert.ok(indices[2] < indices[4], JSON.stringify(unit1));
  // Raised once and cleared once, never once for the unit and again for module 1.
  assert.equal(unit1.filter(raised).length, 1, JSON.stringify(unit1));
  assert.equal(unit1.filter(cleared).length, 1, JSON.stringify(unit1));
  assert.ok(isRed(await rgb(page.locator('#event-list li.alarm-raised .what').first())), 'a raised alarm in red');

  // The same from /api/events, each source with its signal.
  const api = await page.evaluate(async () => (await fetch('/api/events')).json());
  const entry = api.events.find((e) => e.unit === 1 && e.kind === 'alarm raised' && raised(e.event));
  assert.ok(entry, JSON.stringify(api.events));
  assert.ok(entry.sources.length >= 1, JSON.stringify(entry));
  assert.deepEqual(entry.signals, entry.sources.map((source) => (source === 'unit' ? MAINS : MODULE_MAINS)));
  assert.equal(entry.name, entry.signals[0]);
  assert.match(entry.time, ISO_TIME);
  assert.deepEqual(api.events.map((e) => e.event).filter((text, i) => api.events[i].unit === 1), unit1);
});

test('times in one form, in the browser\'s zone with its offset; the UPS\'s own clock zero-padded', async () => {
  // 2026-12-17T06:00:50Z is 14:00:50 in Shanghai (+08:00) and 02:30:50 in St. John's (-03:30).
  const cases = [['Asia/Shanghai', '2026-12-17 14:00:50+08:00'], ['America/St_Johns', '2026-12-17 02:30:50-03:30']];
  for (const [timezoneId, expected] of cases) {
    const context = await browser.newContext({ timezoneId });
    const zoned = await context.newPage();
    await zoned.goto(host.url);
    await zoned.locator('#headline-time').waitFor();
    assert.equal(await zoned.evaluate(() => localTime('2026-12-17T14:00:50+08:00')), expected, timezoneId);
    assert.match(await zoned.locator('#update-time').textContent(), /^UPS time \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    await context.close();
  }
  // The document writes the UPS's time without leading zeros.
  assert.equal(await page.evaluate(() => paddedUpsTime('2026-12-17 14:0:5')), '2026-12-17 14:00:05');
});

test('loads nothing from elsewhere and breaks no rule of its policy', async () => {
  const foreign = requests.filter((url) => !url.startsWith(host.url) && !url.startsWith('data:'));
  assert.deepEqual(foreign, []);
  assert.deepEqual(complaints, []);
});

test('stops cleanly', async () => {
  await browser.close();
  await sim.stop();
  const { code } = await host.stop('SIGTERM');
  assert.equal(code, 0, host.err.slice(-2000));
});
