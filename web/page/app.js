// The page of tz4-web: the latest beacon grouped as the window groups its
// channels, the passes of the last days, channels over time, and the live
// stream that keeps the latest beacon current without a reload.
//
// Every text that comes from the archive (station names, log names, the
// error-log fields) enters the document through textContent only: station
// names are typed by whoever runs a station, and the error fields are bytes
// sent from orbit.
'use strict';

const state = {
  catalogue: null,      // groups of channels, with names, units, kinds, limits
  channels: [],         // by channel index
  valueCells: [],       // by channel index: {value, mark, row}
  latest: null,         // the latest beacon as /api/latest gives it
  passes: [],
  charts: [],           // uPlot charts, in the order of the channels chosen
  zoom: null,           // the zoomed time ('from/to'), '' when zoomed out
  range: 'day',
};

const kGapMs = 10 * 60 * 1000;  // points further apart belong to different passes
const kDayMs = 24 * 3600 * 1000;

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function setStatus(text, problem) {
  const status = document.getElementById('status');
  status.textContent = text;
  status.classList.toggle('problem', !!problem);
}

async function fetchJson(url) {
  const response = await fetch(url, {cache: 'no-store'});
  if (!response.ok) {
    const sentence = (await response.text()).trim();
    throw new Error(sentence || ('The server answered ' + response.status + '.'));
  }
  return response.json();
}

// ISO 8601 UTC to the second, as the window shows times.
function utcText(unixMs) {
  return new Date(unixMs).toISOString().replace('T', ' ').replace(/\.\d+Z$/, ' UTC');
}

// A value as the window shows it: status bytes as eight bits, counts as
// whole numbers, measurements with two decimals.
function valueText(channel, value) {
  if (value === null || Number.isNaN(value)) return 'NaN';
  if (channel.kind === 'bits') {
    const byte = Math.min(255, Math.max(0, Math.round(value)));
    return byte.toString(2).padStart(8, '0');
  }
  if (channel.kind === 'whole') return String(Math.round(value));
  return value.toFixed(2);
}

const kLevelWords = ['', 'yellow', 'red'];

// A channel as the list of channels and a chart's title name it:
// "-Y Axis: Solar Panel Volts [V]".
function channelTitle(group, channel) {
  return group.short + ': ' + channel.name + (channel.unit ? ' [' + channel.unit + ']' : '');
}

function buildGroups() {
  const holder = document.getElementById('groups');
  const select = document.getElementById('chart-channels');
  let box = null;
  let boxCaption = '';
  for (const group of state.catalogue.groups) {
    const isErrorLog = group.channels[0].index >= 93;
    if (!box || group.caption !== boxCaption || group.subheading === '') {
      box = element('fieldset', 'group');
      box.appendChild(element('legend', '', group.caption));
      holder.appendChild(box);
      boxCaption = group.caption;
    }
    if (group.subheading) box.appendChild(element('h3', 'subheading', group.subheading));
    const table = element('table', 'values');
    const body = element('tbody');
    table.appendChild(body);
    box.appendChild(table);
    const optgroup = isErrorLog ? null : element('optgroup');
    if (optgroup) optgroup.label = group.subheading ? group.caption + ' ' + group.subheading : group.caption;
    for (const channel of group.channels) {
      const row = element('tr');
      row.appendChild(element('th', 'name', channel.name));
      const value = element('td', 'value', '–');
      row.appendChild(value);
      row.appendChild(element('td', 'unit', channel.unit));
      const mark = element('td', 'mark-cell');
      row.appendChild(mark);
      body.appendChild(row);
      state.valueCells[channel.index] = {value, mark, row};
      state.channels[channel.index] = Object.assign({group}, channel);
      if (optgroup) {
        const option = element('option', '', channelTitle(group, channel));
        option.value = String(channel.index);
        optgroup.appendChild(option);
      }
    }
    if (optgroup) select.appendChild(optgroup);
  }
}

function showLatest(latest) {
  state.latest = latest;
  if (!latest) {
    setStatus('The archive holds no beacon with a reception time yet.');
    return;
  }
  document.getElementById('latest-sequence').textContent = String(latest.sequence);
  document.getElementById('latest-time').textContent = utcText(latest.received_unix_ms);
  document.getElementById('latest-count').textContent = String(latest.beacons);
  const stations = document.getElementById('latest-stations');
  stations.replaceChildren();
  latest.stations.forEach((heard, i) => {
    if (i > 0) stations.appendChild(document.createTextNode(', '));
    const name = element('span', 'station', heard.station);
    name.title = heard.log;
    stations.appendChild(name);
  });
  if (latest.stations.length === 0) stations.textContent = '–';
  let marked = 0;
  for (let c = 0; c < latest.values.length; ++c) {
    const cells = state.valueCells[c];
    if (!cells) continue;
    const level = latest.levels[c];
    cells.value.textContent = valueText(state.channels[c], latest.values[c]);
    cells.row.className = level ? 'level-' + level : '';
    cells.mark.replaceChildren();
    if (level) {
      ++marked;
      cells.mark.appendChild(element('span', 'mark level-' + level, kLevelWords[level]));
    }
  }
  const dateCells = state.valueCells[93];
  if (dateCells) {
    dateCells.value.textContent = latest.date_time;
    state.valueCells[94].value.textContent = String(latest.error_code);
    state.valueCells[95].value.textContent = latest.error_address;
  }
  setStatus('Latest beacon received ' + utcText(latest.received_unix_ms) +
            (marked ? '; ' + marked + ' value(s) outside their limits.' : '.'));
  document.body.dataset.sequence = String(latest.sequence);
}

async function loadPasses() {
  const days = document.getElementById('pass-days').value;
  showPasses(await fetchJson('/api/passes?days=' + encodeURIComponent(days)));
}

function showPasses(passes) {
  state.passes = passes;
  const rows = document.getElementById('pass-rows');
  rows.replaceChildren();
  for (const pass of passes) {
    const row = element('tr');
    row.appendChild(element('td', 'stations', pass.stations.join(', ')));
    row.appendChild(element('td', 'time', utcText(pass.first_unix_ms).replace(' UTC', '')));
    row.appendChild(element('td', 'time', utcText(pass.last_unix_ms).replace(' UTC', '').slice(11)));
    row.appendChild(element('td', 'count', String(pass.beacons)));
    rows.appendChild(row);
  }
  if (passes.length === 0) {
    const row = element('tr');
    const cell = element('td', 'empty', 'No pass in these days.');
    cell.colSpan = 4;
    row.appendChild(cell);
    rows.appendChild(row);
  }
}

// The chart's columns, as the charting library takes them: the times and
// the values, with an empty value wherever two points lie a pass apart, so
// that the line breaks between passes.
function chartColumns(points) {
  const times = [];
  const values = [];
  for (let i = 0; i < points.length; ++i) {
    if (i > 0 && points[i][0] - points[i - 1][0] > kGapMs) {
      times.push(points[i - 1][0] + 1);
      values.push(null);
    }
    times.push(points[i][0]);
    values.push(points[i][1]);
  }
  return [times, values];
}

const kLimitColours = {red_low: '#c0392b', yellow_low: '#d4a017', yellow_high: '#d4a017', red_high: '#c0392b'};

// Dashed horizontal lines at a channel's limits, labelled with their names,
// drawn under the series.
function drawLimitLines(channel, plot) {
  const canvas = plot.ctx;
  const left = plot.bbox.left;
  const right = left + plot.bbox.width;
  const top = plot.bbox.top;
  const bottom = top + plot.bbox.height;
  const ratio = window.devicePixelRatio || 1;
  for (const [kind, limit] of Object.entries(channel.limits || {})) {
    if (kind === 'bits') continue;
    const y = plot.valToPos(limit, 'y', true);
    if (!(y >= top && y <= bottom)) continue;
    canvas.save();
    canvas.strokeStyle = kLimitColours[kind];
    canvas.lineWidth = ratio;
    canvas.setLineDash([6 * ratio, 4 * ratio]);
    canvas.beginPath();
    canvas.moveTo(left, y);
    canvas.lineTo(right, y);
    canvas.stroke();
    canvas.fillStyle = kLimitColours[kind];
    canvas.font = Math.round(11 * ratio) + 'px sans-serif';
    canvas.fillText(kind.replace('_', ' ') + ' ' + limit, left + 4 * ratio, y - 3 * ratio);
    canvas.restore();
  }
}

function rangeBounds() {
  const last = state.latest ? state.latest.received_unix_ms : Date.now();
  switch (state.range) {
    case 'pass':
      if (state.passes.length) return {since: state.passes[0].first_unix_ms, until: state.passes[0].last_unix_ms};
      return {since: last - kDayMs, until: last};
    case 'day': return {since: last - kDayMs, until: last};
    case 'week': return {since: last - 7 * kDayMs, until: last};
    case 'month': return {since: last - 31 * kDayMs, until: last};
    case 'custom': return state.custom;
    default: return {};
  }
}

function pointsUrl(channels, bounds, width) {
  const query = channels.map((c) => 'channel=' + c);
  if (bounds.since !== undefined) query.push('since=' + new Date(bounds.since).toISOString());
  if (bounds.until !== undefined) query.push('until=' + new Date(bounds.until).toISOString());
  query.push('width=' + Math.max(1, Math.min(4000, Math.round(width))));
  return '/api/points?' + query.join('&');
}

const kChartHeight = 220;

// The time axis's labels in UTC, 24-hour, as the window's chart writes
// them: the date alone where ticks are days apart, else the time of day
// with the date under the first tick of each day.
function timeAxisLabels(u, ticks, axis, space, step) {
  let lastDay = '';
  return ticks.map((ms) => {
    const text = new Date(ms).toISOString();  // 2024-03-14T09:26:53.589Z
    const day = text.slice(0, 10);
    if (step >= kDayMs) return day;
    const time = step < 60000 ? text.slice(11, 19) : text.slice(11, 16);
    const label = day === lastDay ? time : time + '\n' + day;
    lastDay = day;
    return label;
  });
}

// The width of the chart's drawing, asked before the page is laid out: the
// window's width less the page's margins. The server thins the points to
// it; a few columns more or less than the chart's own width change nothing
// a reader can see.
function expectedChartWidth() {
  return Math.max(200, (window.innerWidth || 1000) - 80);
}

// One chart of one channel: a time axis in UTC, the readout under the
// pointer beneath it (kept in step across the charts), the limits as
// dashed lines; dragging across it zooms every chart to that time.
function makeChart(plot, readout, channel, title, points) {
  const [times, values] = chartColumns(points);
  const chart = new uPlot({
    width: plot.clientWidth || expectedChartWidth(),
    height: kChartHeight,
    ms: 1,
    tzDate: (ms) => uPlot.tzDate(new Date(ms), 'Etc/UTC'),
    scales: {x: {time: true}},
    axes: [{values: timeAxisLabels, space: 60}, {}],
    series: [
      {label: 'Time (UTC)', value: (u, ms) => (ms === null ? '–' : utcText(ms))},
      {
        label: title,
        stroke: '#1f4e8c',
        width: 1,
        spanGaps: false,
        points: {show: points.length < 400, size: 4},
        value: (u, value) => (value === null ? '–' : valueText(channel, value)),
      },
    ],
    cursor: {sync: {key: 'tz4-charts'}, drag: {x: true, y: false, setScale: false}},
    legend: {mount: (u, table) => readout.appendChild(table)},
    hooks: {
      drawClear: [(u) => drawLimitLines(channel, u)],
      draw: [() => { plot.dataset.drawn = '1'; }],
      setSelect: [(u) => {
        if (u.select.width <= 0) return;
        const from = u.posToVal(u.select.left, 'x');
        const to = u.posToVal(u.select.left + u.select.width, 'x');
        u.setSelect({left: 0, top: 0, width: 0, height: 0}, false);
        zoomTo(from, to);
      }],
    },
  }, [times, values], plot);
  chart.channel = channel.index;
  chart.over.addEventListener('dblclick', () => zoomTo(null, null));
  return chart;
}

// Draws the chosen channels over the chosen range. `early`, when given,
// holds the points the page was written with or asked for before it was
// filled in (see askEarly): they are used when they are of the same
// channels.
async function drawCharts(early) {
  const select = document.getElementById('chart-channels');
  const chosen = Array.from(select.selectedOptions).map((o) => Number(o.value)).slice(0, 8);
  const holder = document.getElementById('charts');
  for (const chart of state.charts) chart.destroy();
  state.charts = [];
  state.zoom = null;
  holder.replaceChildren();
  if (chosen.length === 0) return;
  const asked = early && early.channels.join() === chosen.join() ? early.points :
      fetchJson(pointsUrl(chosen, rangeBounds(), expectedChartWidth()));
  const data = await asked;
  const boxes = [];
  for (const series of data.channels) {
    const channel = state.channels[series.index];
    const box = element('div', 'chart-box');
    const title = channelTitle(channel.group, channel);
    box.appendChild(element('h3', 'chart-title', title));
    const plot = element('div', 'chart');
    const readout = element('div', 'readout');
    box.appendChild(plot);
    box.appendChild(readout);
    holder.appendChild(box);
    plot.dataset.channel = String(series.index);
    plot.dataset.points = String(series.points.length);
    boxes.push({plot, readout, channel, title, points: series.points});
  }
  // The boxes are all in place before the first chart asks for its width:
  // the page is laid out once, not once per chart.
  for (const {plot, readout, channel, title, points} of boxes) {
    if (points.length === 0) {
      plot.appendChild(element('p', 'note', 'No value in this range.'));
      plot.dataset.drawn = '1';
      continue;
    }
    state.charts.push(makeChart(plot, readout, channel, title, points));
  }
  document.body.dataset.charts = String(state.charts.length);
}

// A zoom reads the chosen time anew, thinned to the chart's width, so that
// a zoom into a month shows every beacon of the pass it lands on; a
// double-click (from and to null) goes back to the whole range.
let zoomRequest = 0;
async function zoomTo(from, to) {
  if (state.charts.length === 0) return;
  const zoomed = from !== null;
  const key = zoomed ? from + '/' + to : '';
  if (state.zoom === key) return;  // the charts in step report the same zoom
  state.zoom = key;
  const request = ++zoomRequest;
  if (zoomed) {
    for (const chart of state.charts) chart.setScale('x', {min: from, max: to});
  }
  const bounds = zoomed ? {since: Math.floor(from), until: Math.ceil(to)} : rangeBounds();
  const channels = state.charts.map((chart) => chart.channel);
  const data = await fetchJson(pointsUrl(channels, bounds, state.charts[0].bbox.width / (window.devicePixelRatio || 1)));
  if (request !== zoomRequest) return;
  data.channels.forEach((series, i) => {
    if (series.points.length === 0) return;
    const chart = state.charts[i];
    chart.setData(chartColumns(series.points), !zoomed);
    if (zoomed) chart.setScale('x', {min: from, max: to});
  });
}

// The charts follow the window's width.
let resizeTimer = null;
window.addEventListener('resize', () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    for (const chart of state.charts) {
      chart.setSize({width: chart.root.parentNode.clientWidth, height: kChartHeight});
    }
  }, 100);
});

function follow() {
  const events = new EventSource('/api/events');
  events.addEventListener('beacon', (event) => {
    showLatest(JSON.parse(event.data));
    scheduleRefresh();
  });
  events.addEventListener('open', () => { document.body.dataset.live = '1'; });
  events.addEventListener('error', () => {
    document.body.dataset.live = '0';
    setStatus('The live stream was interrupted; reconnecting…', true);
  });
}

// The passes list follows new beacons, at most every few seconds.
let refreshTimer = null;
function scheduleRefresh() {
  if (refreshTimer) return;
  refreshTimer = setTimeout(() => {
    refreshTimer = null;
    loadPasses().catch((error) => setStatus(error.message, true));
  }, 3000);
}

function wireControls() {
  document.getElementById('pass-days').addEventListener('change', () => {
    loadPasses().catch((error) => setStatus(error.message, true));
  });
  for (const button of document.querySelectorAll('button[data-range]')) {
    button.addEventListener('click', () => {
      state.range = button.dataset.range;
      for (const other of document.querySelectorAll('button[data-range]')) {
        other.setAttribute('aria-pressed', String(other === button));
      }
      drawCharts().catch((error) => setStatus(error.message, true));
    });
  }
  document.getElementById('chart-channels').addEventListener('change', () => {
    drawCharts().catch((error) => setStatus(error.message, true));
  });
  document.getElementById('chart-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const from = Date.parse(document.getElementById('range-from').value);
    const to = Date.parse(document.getElementById('range-to').value);
    if (Number.isNaN(from) || Number.isNaN(to) || from > to) {
      setStatus('From and to need two UTC times, the first before the second (2024-03-14T09:00Z).', true);
      return;
    }
    state.range = 'custom';
    state.custom = {since: from, until: to};
    drawCharts().catch((error) => setStatus(error.message, true));
  });
}

// What the server wrote into the page for its first view: the channel
// table, the latest beacon, the passes of the last seven days and the first
// channel over the last day.
function pageData(id) {
  return JSON.parse(document.getElementById(id).textContent);
}

// The chart's points for the channels named in the address (#c=3,47), or
// the first solar panel's voltage: the day the server wrote into the page
// when that is what is wanted, or else asked for at once, so that the
// server reads them while the page is filled in.
function askEarly() {
  const wanted = /#c=([\d,]+)/.exec(location.hash);
  const channels = [...new Set((wanted ? wanted[1].split(',') : ['0']).filter((c) => c !== '').map(Number))]
      .filter((c) => c < 93).sort((a, b) => a - b).slice(0, 8);
  if (channels.length === 0) return null;
  const bounds = rangeBounds();
  const written = pageData('chart-data');
  if (written && channels.join() === written.points.channels.map((c) => c.index).join() &&
      written.since_unix_ms === bounds.since && written.until_unix_ms === bounds.until) {
    return {channels, points: written.points};
  }
  const points = fetchJson(pointsUrl(channels, bounds, expectedChartWidth()));
  points.catch(() => {});  // its failure is told where it is awaited, if it is
  return {channels, points};
}

async function start() {
  try {
    state.latest = pageData('latest-data');
    const early = askEarly();
    state.catalogue = pageData('channels-data');
    buildGroups();
    wireControls();
    showLatest(pageData('latest-data'));
    // The page was made with seven days of passes, whatever a browser
    // restores of the last visit's choice.
    document.getElementById('pass-days').value = '7';
    showPasses(pageData('passes-data'));
    // The page is laid out once, filled in: until now the browser had only
    // the header to draw.
    document.body.hidden = false;
    // A chart from the first visit on, of the channels asked for early.
    const channels = early ? early.channels.map(String) : [];
    for (const option of document.getElementById('chart-channels').options) {
      option.selected = channels.includes(option.value);
    }
    await drawCharts(early);
    // When the first view was complete, by the page's own clock: drawn, and
    // then on the screen after the browser's next frame.
    document.body.dataset.readyMs = String(Math.round(performance.now()));
    requestAnimationFrame(() => setTimeout(() => {
      document.body.dataset.shownMs = String(Math.round(performance.now()));
    }));
    document.body.dataset.ready = '1';
  } catch (error) {
    document.body.hidden = false;
    setStatus(error.message, true);
  }
  follow();
}

start();
