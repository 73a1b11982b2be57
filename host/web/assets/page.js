// The live page of pelmora-host --serve. Everything the UPS says reaches the page as text
// nodes (textContent), never as markup.
'use strict';

const POLL_MS = 1000;
const PLOT_REFRESH_MS = 5000;
const HISTORY_REFRESH_MS = 60000;  // each history point is a render through the plug-in
const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#17becf', '#8c564b', '#e377c2'];
const ALARM_TEXT = '告警';  // an alarm input's text while it is raised; 正常 otherwise
const PLOT_HINT = 'Tick numeric signals below to plot them.';
// Plotted until the user ticks others: the output load of each phase and the battery's charge.
const DEFAULT_PLOTTED = ['整机数据-输出A相负载率', '整机数据-输出B相负载率', '整机数据-输出C相负载率',
                         '整机数据-电池容量率'];
const PLOTTED_KEY = 'pelmora-host.plotted';  // local storage: the ticked signals, a JSON array of names
const ASCII_KEY = 'pelmora-host.ascii-names';  // local storage: "1" while signals go by their ASCII names
// A step between samples this many times the usual one means cycles were missing there.
const GAP_FACTOR = 3;
const NO_UNIT = 'no unit';
// Times in 24-hour ISO. Ticks: [the smallest step they serve, in s; the tick; what is added to it
// at a new year, month, day, hour, minute, second; 1: added, not replaced]. The first tick and
// every tick of a new day carry the date.
const NEW_DAY = '\n{YYYY}-{MM}-{DD}';
const TIME_TICKS = [
  [86400 * 365, '{YYYY}', null, null, null, null, null, null, 1],
  [86400 * 28, '{YYYY}-{MM}', null, null, null, null, null, null, 1],
  [86400, '{MM}-{DD}', '\n{YYYY}', null, null, null, null, null, 1],
  [60, '{HH}:{mm}', NEW_DAY, null, NEW_DAY, null, null, null, 1],
  [1, '{HH}:{mm}:{ss}', NEW_DAY, null, NEW_DAY, null, null, null, 1],
];

const state = {
  unit: null,          // the unit shown; null: the lowest polled
  serial: null,        // the cycle of the view on screen
  view: null,
  units: new Map(),    // numeric signal → its unit's symbol ("" for a pure number), from the view
  link: null,          // the shown unit's entry of /api/status
  picked: loadPicked(),  // signals in the plot
  ascii: loadAscii(),  // signals and alarms shown by their ASCII names (the server's, from /api/view)
  asciiNames: new Map(),  // signal → its ASCII name, from the view
  rangeS: 3600,
  history: false,      // --history given to the host
  chart: null,
  chartShape: '',      // the signals and units the chart was built for
  plotAt: 0,
  plotRound: 0,        // the newest drawPlot; an older one's answer is dropped
  alarmsShown: '',     // what the alarm list shows: it is redrawn on a change only
  eventsShown: '',     // and the event list
};
const MOST_EVENTS = 50;

const $ = (id) => document.getElementById(id);

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props || {});
  for (const child of children) node.append(child);
  return node;
}

function two(n) { return String(n).padStart(2, '0'); }

// The host's one form of a time, with a space for the T: "2026-12-17 14:00:50+08:00", in the
// browser's zone.
function localTime(when) {
  if (!when) return 'never';
  const d = new Date(when);
  const east = -d.getTimezoneOffset();
  const offset = `${east < 0 ? '-' : '+'}${two(Math.floor(Math.abs(east) / 60))}:${two(Math.abs(east) % 60)}`;
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
         `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}${offset}`;
}

// The UPS's own clock as the document writes it ("2026-12-17 14:0:50"), zero-padded; its zone
// is the UPS's, unknown here. Any other text as it is.
function paddedUpsTime(text) {
  const m = /^(\d{1,4})-(\d{1,2})-(\d{1,2}) (\d{1,2}):(\d{1,2}):(\d{1,2})$/.exec(text);
  if (!m) return text;
  return `${m[1].padStart(4, '0')}-${two(m[2])}-${two(m[3])} ${two(m[4])}:${two(m[5])}:${two(m[6])}`;
}

function ago(seconds) {
  if (seconds === null || seconds === undefined) return '';
  if (seconds < 90) return `${seconds.toFixed(1)} s ago`;
  if (seconds < 5400) return `${Math.round(seconds / 60)} min ago`;
  return `${(seconds / 3600).toFixed(1)} h ago`;
}

async function getJson(path) {
  const response = await fetch(path, { cache: 'no-store' });
  const body = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(body.error || `${response.status} ${response.statusText}`);
  return body;
}

function loadPicked() {
  try {
    const stored = JSON.parse(localStorage.getItem(PLOTTED_KEY));
    if (Array.isArray(stored) && stored.every((name) => typeof name === 'string')) return new Set(stored);
  } catch (error) {
    // no storage, or not a list: the default
  }
  return new Set(DEFAULT_PLOTTED);
}

function savePicked() {
  try {
    localStorage.setItem(PLOTTED_KEY, JSON.stringify([...state.picked]));
  } catch (error) {
    // storage turned off: the choice lasts until the page is left
  }
}

function loadAscii() {
  try {
    return localStorage.getItem(ASCII_KEY) === '1';
  } catch (error) {
    return false;  // no storage: the names as the UPS gives them
  }
}

function saveAscii() {
  try {
    localStorage.setItem(ASCII_KEY, state.ascii ? '1' : '0');
  } catch (error) {
    // storage turned off: the choice lasts until the page is left
  }
}

// A signal's name as the page shows it: its ASCII name while the switch is on and it has one.
function shownName(name) { return (state.ascii && state.asciiNames.get(name)) || name; }

function unitQuery() { return state.unit === null ? '' : `unit=${encodeURIComponent(state.unit)}`; }

// ---- status: link health, stale banner, unit selector --------------------------------

function showBanner(text) {
  const banner = $('stale');
  banner.textContent = text;
  banner.hidden = !text;
  document.body.classList.toggle('stale', Boolean(text));
}

function showUnits(units) {
  const select = $('unit-select');
  const numbers = units.map((u) => u.unit);
  if (select.options.length !== numbers.length || numbers.some((n, i) => select.options[i].value !== String(n))) {
    select.replaceChildren(...numbers.map((n) => el('option', { value: String(n), textContent: String(n) })));
  }
  if (state.unit === null && numbers.length) state.unit = numbers[0];
  select.value = String(state.unit);
  $('unit-picker').hidden = numbers.length < 2;
  $('unit-label').textContent = state.unit === null ? '' : `unit ${state.unit}`;
}

function showLink(unit, staleAfter) {
  const rows = [
    ['Frames sent', unit.sent],
    ['Answered', unit.answered],
    ['Timeouts', unit.timeouts, unit.timeouts > 0],
    ['Line failures', unit.line_failures ? `${unit.line_failures} (last: ${unit.last_line_failure})` : 0,
     unit.line_failures > 0],
    ['CRC errors', unit.crc_errors, unit.crc_errors > 0],
    ['Rejected', unit.rejected, unit.rejected > 0],
    ['Exceptions', unit.exceptions, unit.exceptions > 0],
    ['Garbage bytes', unit.garbage_bytes, unit.garbage_bytes > 0],
    ['Cycles', unit.cycles],
    ['Last cycle', unit.last_cycle_at ? `${localTime(unit.last_cycle_at)} (${ago(unit.last_cycle_age_s)})` : 'none yet',
     unit.stale],
    ['Cycle period', unit.last_period_s === null ? '' : `${unit.last_period_s.toFixed(2)} s`],
    ['State', unit.link, unit.lost],
    ['Lost when', `the line goes, a request's tries all go unanswered, or ${staleAfter} s pass without a cycle`],
  ];
  $('link-health').replaceChildren(...rows.map(([label, value, bad]) =>
    el('div', { id: `link-${label.toLowerCase().replace(/ /g, '-')}` },
       el('dt', { textContent: label }),
       el('dd', { textContent: String(value), className: bad ? 'bad' : '' }))));
}

// The link's state is /api/status's, the one every view reads: lost, the values below are from
// before the loss.
function staleText(unit) {
  if (!unit || !unit.stale) return '';
  const read = unit.last_cycle_at ? `The values below were read at ${localTime(unit.last_cycle_at)}`
                                  : 'No poll cycle has completed';
  if (unit.lost) return `STALE: link lost (${unit.link}). ${read}, before the loss.`;
  return `STALE: the link is back; ${read.charAt(0).toLowerCase()}${read.slice(1)}, before it was lost.`;
}

// ---- the headline and the alarms: the link's first ------------------------------------

// "on mains · load 40 % · battery 100 % · 45 min · no alarms" from the view, then the link's
// part from /api/status, as `show` words them.
function showHeadline() {
  const { view, link } = state;
  const linkText = link ? link.link : '';
  $('headline-state').textContent = view ? view.headline : '';
  $('headline-link').textContent = view && linkText ? ` · ${linkText}` : linkText;
  $('headline-link').classList.toggle('lost', Boolean(link && link.lost));
  $('headline-time').textContent = view ? `at ${localTime(view.cycle_at)}` : '';
}

// Losing the link is the first alarm: whatever the last document said is no longer known.
function linkAlarm(unit) {
  if (!unit || !unit.lost) return null;
  return {
    name: `Link lost: ${unit.link}`,
    since: `since ${localTime(unit.lost_since)}` +
           (unit.last_cycle_at ? `, last cycle ${localTime(unit.last_cycle_at)}` : ', no cycle yet'),
  };
}

function alarmItem(name, since, className, sources) {
  const item = el('li', { className }, el('span', { className: 'alarm-name', textContent: name }));
  // The same alarm of the whole unit and its modules is one, with where it comes from.
  if (sources && sources.length) item.append(el('span', { className: 'sources', textContent: sources.join(', ') }));
  item.append(el('span', { className: 'since', textContent: since }));
  return item;
}

function showAlarms() {
  const alarms = state.view ? state.view.alarms : [];
  const lost = linkAlarm(state.link);
  const shown = JSON.stringify([Boolean(state.view), alarms, lost, state.ascii]);
  if (shown === state.alarmsShown) return;
  state.alarmsShown = shown;
  const count = alarms.length + (lost ? 1 : 0);
  $('alarm-count').textContent = count ? `(${count})` : '';
  $('no-alarms').hidden = count > 0 || !state.view;  // nothing is known before the first cycle
  const newest = [...alarms].sort((a, b) => (a.since < b.since ? 1 : a.since > b.since ? -1 : 0));
  const items = newest.map((alarm) =>
    alarmItem((state.ascii && alarm.ascii) || alarm.name, `first seen ${localTime(alarm.since)}`, 'alarm',
              alarm.sources));
  if (lost) items.unshift(alarmItem(lost.name, lost.since, 'alarm link-lost'));
  $('alarm-list').replaceChildren(...items);
}

// ---- the events: what happened, newest first ---------------------------------------------

function showEvents(events) {
  const shown = JSON.stringify([events, state.ascii]);
  if (shown === state.eventsShown) return;
  state.eventsShown = shown;
  const several = new Set(events.map((event) => event.unit)).size > 1;
  $('no-events').hidden = events.length > 0;
  $('event-list').replaceChildren(...events.slice(0, MOST_EVENTS).map((event) => {
    const item = el('li', { className: `event ${event.kind.replace(' ', '-')}` },
                    el('span', { className: 'time', textContent: localTime(event.time) }));
    if (several) item.append(el('span', { className: 'unit', textContent: `unit ${event.unit}` }));
    item.append(el('span', { className: 'what', textContent: (state.ascii && event.event_ascii) || event.event }));
    return item;
  }));
}

// ---- the document's groups ----------------------------------------------------------------

function signalRow(signal, prefix) {
  const ascii = state.ascii && signal.ascii;
  // The other name on hover: the signal's own under an ASCII one.
  const label = ascii || (prefix && signal.name.startsWith(prefix) ? signal.name.slice(prefix.length) : signal.name);
  const title = ascii ? signal.name : signal.ascii || signal.name;
  const pick = el('td', { className: 'pick' });
  if (signal.numeric) {
    const box = el('input', { type: 'checkbox', checked: state.picked.has(signal.name), title: 'plot' });
    box.setAttribute('aria-label', `plot ${ascii || signal.name}`);
    box.addEventListener('change', () => {
      if (box.checked) state.picked.add(signal.name); else state.picked.delete(signal.name);
      savePicked();
      drawPlot(true);
    });
    pick.append(box);
  }
  const row = el('tr', {},
                 pick,
                 el('th', { textContent: label, title, scope: 'row' }),
                 el('td', { className: 'value', textContent: signal.text }),
                 el('td', { className: 'unit', textContent: signal.unit || '' }));
  row.dataset.signal = signal.name;
  if (signal.text === ALARM_TEXT) row.classList.add('alarm-on');
  return row;
}

function showGroups(groups) {
  $('groups').replaceChildren(...groups.map((group) => {
    const heading = el('h2', { textContent: group.title });
    if (group.prefix) heading.append(el('span', { className: 'prefix', textContent: group.prefix }));
    const section = el('section', { className: 'group' }, heading,
                       el('table', {}, el('tbody', {}, ...group.signals.map((s) => signalRow(s, group.prefix)))));
    section.dataset.prefix = group.prefix;
    return section;
  }));
}

function showView(view) {
  state.view = view;
  state.serial = view.serial;
  state.units = new Map(view.groups.flatMap((group) =>
    group.signals.filter((signal) => signal.numeric).map((signal) => [signal.name, signal.unit || ''])));
  state.asciiNames = new Map(view.groups.flatMap((group) =>
    group.signals.filter((signal) => signal.ascii).map((signal) => [signal.name, signal.ascii])));
  $('update-time').textContent = view.update_time ? `UPS time ${paddedUpsTime(view.update_time)}` : '';
  showHeadline();
  showAlarms();
  showGroups(view.groups);
  if (!state.chart || plotShape([...state.picked]) !== state.chartShape) drawPlot(true);
}

// ---- the plot -------------------------------------------------------------------------

function chooseRange(button) {
  state.rangeS = Number(button.dataset.range);
  for (const b of document.querySelectorAll('.plot-controls button')) b.classList.toggle('chosen', b === button);
  drawPlot(true);
}

async function plotData(names) {
  const params = new URLSearchParams();
  for (const name of names) params.append('signal', name);
  params.set('since', String(Math.floor(Date.now() / 1000) - state.rangeS));
  // The hour in memory first; further back only the stored history has.
  if (state.rangeS <= 3600 || !state.history) {
    if (state.unit !== null) params.set('unit', String(state.unit));
    return getJson(`/api/series?${params}`);
  }
  return getJson(`/api/history?${params}`);
}

function unitOf(name) { return state.units.get(name) || ''; }

function plotShape(names) { return JSON.stringify(names.map((name) => [shownName(name), unitOf(name)])); }

// Cycles that did not complete leave a stretch without samples: a null there breaks the line,
// so the plot shows the silence rather than a straight line across it. A step is a gap when it
// is GAP_FACTOR times the usual one (the median step); a silence up to now is one too.
function breakGaps(columns, nowS) {
  const [times] = columns;
  if (times.length < 2) return columns;
  const steps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
  const limit = GAP_FACTOR * steps[Math.floor(steps.length / 2)];
  const gap = (at) => columns.map((column, c) => (c === 0 ? at : null));
  const rows = [];
  for (let i = 0; i < times.length; i++) {
    if (i > 0 && times[i] - times[i - 1] > limit) rows.push(gap((times[i - 1] + times[i]) / 2));
    rows.push(columns.map((column) => column[i]));
  }
  if (nowS - times[times.length - 1] > limit) rows.push(gap(nowS));
  return columns.map((column, c) => rows.map((row) => row[c]));
}

function clearPlot() {
  if (state.chart) state.chart.destroy();
  state.chart = null;
  state.chartShape = '';
  $('chart').replaceChildren();
}

// One y axis per unit, labelled with it; the first on the left with the grid, the next on the
// right, and so on.
function buildPlot(names, columns) {
  const units = [...new Set(names.map(unitOf))];
  const scaleOf = (unit) => unit || NO_UNIT;
  const scales = { x: { time: true } };
  for (const unit of units) scales[scaleOf(unit)] = { auto: true };
  const width = Math.max(320, $('chart').clientWidth || 800);
  return new uPlot({
    width,
    height: 300,
    scales,
    series: [{ value: (u, seconds) => (seconds === null ? '' : localTime(seconds * 1000)) }, ...names.map((name, i) => {
      const unit = unitOf(name);
      return {
        label: shownName(name),
        scale: scaleOf(unit),
        stroke: COLOURS[i % COLOURS.length],
        width: 1.5,
        spanGaps: false,
        value: (u, v) => (v === null || v === undefined ? '--' : unit ? `${v} ${unit}` : String(v)),
      };
    })],
    axes: [{ values: TIME_TICKS, space: 80 }, ...units.map((unit, i) => ({
      scale: scaleOf(unit),
      label: unit || NO_UNIT,
      side: i % 2 ? 1 : 3,
      size: 60,
      grid: { show: i === 0 },
    }))],
  }, columns, $('chart'));
}

async function drawPlot(rebuild) {
  const names = [...state.picked];
  const round = ++state.plotRound;
  $('plot-hint').textContent = PLOT_HINT;
  $('plot-hint').hidden = names.length > 0;
  if (!names.length || !state.view) {  // nothing picked, or the units not known yet
    clearPlot();
    return;
  }
  state.plotAt = Date.now();
  let data;
  try {
    data = await plotData(names);
  } catch (error) {
    if (round !== state.plotRound) return;
    $('plot-hint').hidden = false;
    $('plot-hint').textContent = `No plot: ${error.message}`;
    return;
  }
  if (round !== state.plotRound) return;  // the picks or the unit changed meanwhile
  const times = data.t.map((ms) => ms / 1000);
  const columns = breakGaps([times, ...names.map((n) => data.values[n] || times.map(() => null))], Date.now() / 1000);
  const shape = plotShape(names);
  if (state.chart && !rebuild && shape === state.chartShape) {
    state.chart.setData(columns);
    return;
  }
  clearPlot();
  state.chart = buildPlot(names, columns);
  state.chartShape = shape;
}

// ---- the loop ---------------------------------------------------------------------------

async function tick() {
  let status;
  try {
    status = await getJson('/api/status');
  } catch (error) {
    showBanner(`No answer from pelmora-host (${error.message}). The values below may be out of date.`);
    return;
  }
  state.history = status.history;
  for (const b of document.querySelectorAll('[data-history]')) b.hidden = !state.history;
  showUnits(status.units);
  const unit = status.units.find((u) => u.unit === state.unit);
  state.link = unit || null;
  showBanner(unit ? staleText(unit)
                  : (status.stale ? `STALE: no unit has answered in ${status.stale_after_s} s.` : ''));
  showHeadline();
  showAlarms();
  try {
    showEvents((await getJson('/api/events')).events);
  } catch (error) {
    // The events are shown again at the next tick; the rest of the page goes on.
  }
  if (!unit) return;
  showLink(unit, status.stale_after_s);
  if (unit.serial !== state.serial && unit.serial > 0) {
    try {
      showView(await getJson(`/api/view?${unitQuery()}`));
    } catch (error) {
      showBanner(`Cannot read the document: ${error.message}`);
    }
  }
  const refresh = state.rangeS > 3600 && state.history ? HISTORY_REFRESH_MS : PLOT_REFRESH_MS;
  if (state.picked.size && Date.now() - state.plotAt >= refresh) drawPlot(false);
}

function start() {
  const asciiBox = $('ascii-names');
  asciiBox.checked = state.ascii;
  asciiBox.addEventListener('change', () => {
    state.ascii = asciiBox.checked;
    saveAscii();
    if (state.view) showView(state.view);
    tick();  // the events, named anew
  });
  $('unit-select').addEventListener('change', (event) => {
    state.unit = Number(event.target.value);
    state.serial = null;
    state.view = null;
    state.link = null;
    drawPlot(true);  // the same signals, once the unit's view is in
    tick();
  });
  for (const button of document.querySelectorAll('.plot-controls button'))
    button.addEventListener('click', () => chooseRange(button));
  const loop = async () => {
    await tick();
    setTimeout(loop, POLL_MS);
  };
  loop();
}

start();
