// The live page as a person sees it, in headless Chromium: the alarm summary, a value that
// matches the register map, an alarm that turns up in red when the UPS raises it, the stale
// banner once the UPS has gone quiet. The UPS is the simulator on a pseudo-terminal behind a
// by-id style link; "raising an alarm" is a second simulator, started with the alarm input
// on, plugged in under the same name.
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

watchdog(220);

const dir = scratchDir();
const link = path.join(dir, 'ttyUPS');
// Input register 30014 (整机数据-输出A相电流, / 10) = 182 → 18.2; 30007 (整机数据-输入A相功率因数,
// / 100) = 97 → 0.97. The second image adds discrete input 10066, 整机告警位-辅助电源故障.
const quiet = { 30014: 182, 30007: 97 };
const imageQuiet = writeImage(dir, 'quiet.json', quiet);
const imageAlarm = writeImage(dir, 'alarm.json', { ...quiet, 10066: 1 });
const ALARM = '整机告警位-辅助电源故障';

let sim = await startSimulator(['--image', imageQuiet]);
pointLink(link, sim.path);
const host = await startHost(['--port', link, '--serve', '127.0.0.1:0', '--interval', '200', '--timeout', '200',
                              '--retries', '0', '--status', '0']);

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

const valueOf = (name) => page.locator(`tr[data-signal="${name}"] td.value`);

test('shows the alarm summary and the values of the register map', async () => {
  await page.goto(host.url);
  await page.locator('#no-alarms').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#no-alarms').textContent(), 'No active alarms');
  await valueOf('整机数据-输出A相电流').waitFor();
  assert.equal(await valueOf('整机数据-输出A相电流').textContent(), '18.2');
  assert.equal(await valueOf('整机数据-输入A相功率因数').textContent(), '0.97');
  assert.equal(await page.locator('#stale').isVisible(), false);
  assert.match(await page.locator('#link-frames-sent dd').textContent(), /^[1-9]\d*$/);
});

test('an alarm the UPS raises turns up first, in red, with the time it was first seen', async () => {
  pointLink(link, path.join(dir, 'unplugged'));
  await sim.stop();
  sim = await startSimulator(['--image', imageAlarm]);
  pointLink(link, sim.path);

  const alarm = page.locator('#alarm-list li.alarm', { hasText: ALARM });
  await alarm.waitFor({ state: 'visible', timeout: 60_000 });
  assert.equal(await page.locator('#no-alarms').isVisible(), false);
  assert.equal(await page.locator('#alarm-count').textContent(), '(1)');
  assert.match(await alarm.locator('.since').textContent(), /^first seen \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  const colour = await alarm.evaluate((node) => getComputedStyle(node).color);
  const [r, g, b] = colour.match(/\d+/g).map(Number);
  assert.ok(r >= 150 && g < 80 && b < 80, `red, not ${colour}`);
  const alarmsTop = (await page.locator('#alarms').boundingBox()).y;
  const groupsTop = (await page.locator('#groups').boundingBox()).y;
  assert.ok(alarmsTop < groupsTop, 'alarms above the signals');
  // The alarm input's own row says so too.
  assert.equal(await valueOf(ALARM).textContent(), '告警');
});

test('plots a picked signal with the chart library served by the host', async () => {
  await page.locator('tr[data-signal="整机数据-输出A相电流"] input[type=checkbox]').check();
  await page.locator('tr[data-signal="整机数据-输入A相功率因数"] input[type=checkbox]').check();
  await page.locator('#chart .uplot canvas').waitFor({ state: 'visible' });
  const legend = await page.locator('#chart .u-legend').textContent();
  assert.ok(legend.includes('整机数据-输出A相电流'), legend);
  await page.waitForTimeout(3000);  // a few more samples, for the picture only
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: process.env.PELMORA_SCREENSHOT || path.join(dir, 'page.png') });
});

test('a stale banner once no cycle has completed for 60 seconds', async () => {
  pointLink(link, path.join(dir, 'unplugged'));
  await sim.stop();
  const banner = page.locator('#stale');
  await banner.waitFor({ state: 'visible', timeout: 120_000 });
  assert.match(await banner.textContent(), /^STALE: no poll cycle has completed for \d+ s/);
  const values = await valueOf('整机数据-输出A相电流').evaluate((node) => getComputedStyle(node).textDecorationLine);
  assert.equal(values, 'line-through', 'the old values are struck through');
});

test('loads nothing from elsewhere and breaks no rule of its policy', async () => {
  const foreign = requests.filter((url) => !url.startsWith(host.url) && !url.startsWith('data:'));
  assert.deepEqual(foreign, []);
  assert.deepEqual(complaints, []);
});

test('stops cleanly', async () => {
  await browser.close();
  const { code } = await host.stop('SIGTERM');
  assert.equal(code, 0, host.err.slice(-2000));
});
