// The live page of pelmora-host --serve. Everything the UPS says reaches the page as text
// nodes (textContent), never as markup.
'use strict';

const POLL_MS = 1000;
const PLOT_REFRESH_MS = 5000;
const HISTORY_REFRESH_MS = 60000;  // each history point is a render through the plug-in
const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#17becf', '#8c564b', '#e377c2'];

const state = {
  unit: null,          // the unit shown; null: the lowest polled
  serial: null,        // the cycle of the view on screen
  view: null,
  picked: new Set(),   // signals in the plot
  rangeS: 3600,
  history: false,      // --history given to the host
  chart: null,
  plotAt: 0,
};

const $ = (id) => document.getElementById(id);

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props || {});
  for (const child of children) node.append(child);
  return node;
}

function two(n) { return String(n).padStart(2, '0'); }

function localTime(iso) {
  if (!iso) return 'never';
  const d = new Date(iso);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
         `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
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
    ['CRC errors', unit.crc_errors, unit.crc_errors > 0],
    ['Rejected', unit.rejected, unit.rejected > 0],
    ['Exceptions', unit.exceptions, unit.exceptions > 0],
    ['Garbage bytes', unit.garbage_bytes, unit.garbage_bytes > 0],
    ['Cycles', unit.cycles],
    ['Last cycle', unit.last_cycle_at ? `${localTime(unit.last_cycle_at)} (${ago(unit.last_cycle_age_s)})` : 'none yet',
     unit.stale],
    ['Cycle period', unit.last_period_s === null ? '' : `${unit.last_period_s.toFixed(2)} s`],
    ['Stale after', `${staleAfter} s without a cycle`],
  ];
  $('link-health').replaceChildren(...rows.map(([label, value, bad]) =>
    el('div', { id: `link-${label.toLowerCase().replace(/ /g, '-')}` },
       el('dt', { textContent: label }),
       el('dd', { textContent: String(value), className: bad ? 'bad' : '' }))));
}

function staleText(unit, staleAfter) {
  if (!unit) return '';
  if (!unit.stale) return '';
  if (!unit.last_cycle_at) return `STALE: no poll cycle has completed in ${staleAfter} s. Nothing below is current.`;
  return `STALE: no poll cycle has completed for ${Math.floor(unit.last_cycle_age_s)} s ` +
         `(the last at ${localTime(unit.last_cycle_at)}). The values below are out of date.`;
}

// ---- the document: alarms first, then the groups ---------------------------------------

function showAlarms(alarms) {
  $('alarm-count').textContent = alarms.length ? `(${alarms.length})` : '';
  $('no-alarms').hidden = alarms.length > 0;
  const newest = [...alarms].sort((a, b) => (a.since < b.since ? 1 : a.since > b.since ? -1 : 0));
  $('alarm-list').replaceChildren(...newest.map((alarm) =>
    el('li', { className: 'alarm' },
       el('span', { className: 'alarm-name', textContent: alarm.name }),
       el('span', { className: 'since', textContent: `first seen ${localTime(alarm.since)}` }))));
}

function signalRow(signal, prefix) {
  const label = prefix && signal.name.startsWith(prefix) ? signal.name.slice(prefix.length) : signal.name;
  const pick = el('td', { className: 'pick' });
  if (signal.numeric) {
    const box = el('input', { type: 'checkbox', checked: state.picked.has(signal.name), title: 'plot' });
    box.setAttribute('aria-label', `plot ${signal.name}`);
    box.addEventListener('change', () => {
      if (box.checked) state.picked.add(signal.name); else state.picked.delete(signal.name);
      drawPlot(true);
    });
    pick.append(box);
  }
  const row = el('tr', {},
                 pick,
                 el('th', { textContent: label, title: signal.name, scope: 'row' }),
                 el('td', { className: 'value', textContent: signal.text }));
  row.dataset.signal = signal.name;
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
  $('update-time').textContent = view.update_time ? `UPS time ${view.update_time}` : '';
  showAlarms(view.alarms);
  showGroups(view.groups);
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

async function drawPlot(rebuild) {
  const names = [...state.picked];
  $('plot-hint').hidden = names.length > 0;
  if (!names.length) {
    if (state.chart) state.chart.destroy();
    state.chart = null;
    $('chart').replaceChildren();
    return;
  }
  state.plotAt = Date.now();
  let data;
  try {
    data = await plotData(names);
  } catch (error) {
    $('plot-hint').hidden = false;
    $('plot-hint').textContent = `No plot: ${error.message}`;
    return;
  }
  const columns = [data.t.map((ms) => ms / 1000), ...names.map((n) => data.values[n] || data.t.map(() => null))];
  if (state.chart && !rebuild && state.chart.series.length === names.length + 1) {
    state.chart.setData(columns);
    return;
  }
  if (state.chart) state.chart.destroy();
  const width = Math.max(320, $('chart').clientWidth || 800);
  state.chart = new uPlot({
    width,
    height: 300,
    series: [{}, ...names.map((name, i) => ({ label: name, stroke: COLOURS[i % COLOURS.length], width: 1.5, spanGaps: false }))],
    axes: [{}, { size: 60 }],
  }, columns, $('chart'));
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
  showBanner(unit ? staleText(unit, status.stale_after_s)
                  : (status.stale ? `STALE: no unit has answered in ${status.stale_after_s} s.` : ''));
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
  $('unit-select').addEventListener('change', (event) => {
    state.unit = Number(event.target.value);
    state.serial = null;
    state.picked.clear();
    drawPlot(true);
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
