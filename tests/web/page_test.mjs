// Drives tz4-web's page in headless Chromium against a running tz4-web:
//   node page_test.mjs URL ARCHIVE TZ4_DECODE NEW_LOG STATION [SCREENSHOT]
// NEW_LOG holds a beacon later than any in ARCHIVE; it is added with
// `tz4-decode --archive` (as STATION on a server) while the page is open.
// STATION is the name the page must show, as text, for the station that
// heard it: it holds markup and quotes.
import {spawnSync} from 'node:child_process';
import {writeFileSync} from 'node:fs';
import {Browser} from './browser.mjs';

const [url, archive, decode, newLog, station, screenshot] = process.argv.slice(2);
const failures = [];
const check = (ok, what) => {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
};

// The table the command writes, and the server's, byte for byte.
function commandTable(range) {
  const args = ['--from-archive', archive, '--csv', '-'];
  if (range.since) args.push('--since', range.since);
  if (range.until) args.push('--until', range.until);
  const run = spawnSync(decode, args, {maxBuffer: 1 << 30});
  return run.stdout;
}
async function serverTable(range) {
  const query = new URLSearchParams(range).toString();
  const response = await fetch(url + 'beacons.csv' + (query ? '?' + query : ''));
  return Buffer.from(await response.arrayBuffer());
}

const browser = await Browser.launch();
try {
  for (const range of [{}, {since: '2024-03-01T03:00Z', until: '2024-03-01T05:00:30'},
                       {since: '2030-01-01'}]) {
    const ours = await serverTable(range);
    check(ours.length > 0 && ours.equals(commandTable(range)),
          '/beacons.csv equals --from-archive for ' + JSON.stringify(range));
  }

  const latest = await (await fetch(url + 'api/latest')).json();
  const page = await browser.open(url + '#c=0,47');
  const ready = await page.waitFor('document.body.dataset.ready === "1"', 15000);
  check(ready, 'the page is ready');
  check(await page.evaluate('document.getElementById("latest-sequence").textContent') ===
            String(latest.sequence),
        'the latest sequence number is shown');
  const shownValue = await page.evaluate(
      'Array.from(document.querySelectorAll("#groups td.value")).filter((c) => /\\d/.test(c.textContent)).length');
  check(shownValue >= 93, 'every channel shows a value (' + shownValue + ')');
  check(await page.waitFor('document.querySelectorAll(".chart[data-drawn=\\"1\\"] canvas").length >= 2', 5000),
        'the charts of two channels draw');
  check(await page.waitFor('document.body.dataset.live === "1"', 5000), 'the live stream is open');

  // The readout follows the pointer; a drag across one chart zooms both to
  // that time; a double-click goes back.
  const area = JSON.parse(await page.evaluate(
      'document.querySelector(".chart").scrollIntoView(); ' +
      'JSON.stringify(document.querySelector(".chart .u-over").getBoundingClientRect())'));
  const y = area.y + area.height / 2;
  const at = (share) => area.x + area.width * share;
  const mouse = (type, x, extra = {}) => page.send('Input.dispatchMouseEvent', {type, x, y, ...extra});
  await mouse('mouseMoved', at(0.3));
  check(await page.waitFor(
            '/\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC/.test(document.querySelector(".readout").textContent)', 3000),
        'the readout shows the time under the pointer');
  const span = 'state.charts.map((c) => c.scales.x.max - c.scales.x.min)';
  const whole = await page.evaluate(span + '[1]');
  await mouse('mousePressed', at(0.3), {button: 'left', buttons: 1, clickCount: 1});
  await mouse('mouseMoved', at(0.45), {buttons: 1});
  await mouse('mouseMoved', at(0.6), {buttons: 1});
  await mouse('mouseReleased', at(0.6), {button: 'left', buttons: 0, clickCount: 1});
  check(await page.waitFor(span + '.every((s) => s < ' + whole + ' * 0.5)', 3000),
        'a drag across one chart zooms both charts');
  for (const clickCount of [1, 2]) {
    await mouse('mousePressed', at(0.5), {button: 'left', buttons: 1, clickCount});
    await mouse('mouseReleased', at(0.5), {button: 'left', buttons: 0, clickCount});
  }
  check(await page.waitFor(span + '.every((s) => s >= ' + whole + ' * 0.99)', 3000),
        'a double-click zooms back out');

  // A beacon added while the page is open shows without a reload.
  await page.evaluate('window.notReloaded = true');
  const before = await page.evaluate('document.body.dataset.sequence');
  const args = ['--archive', archive, '--no-report', newLog];
  if (!archive.endsWith('.db')) args.push('--station', station);
  const added = spawnSync(decode, args);
  const addedAt = Date.now();
  check(added.status === 0, 'tz4-decode --archive adds the new log');
  // The server's latest beacon as scripts read it, once it has the new one.
  let after = latest;
  for (let i = 0; i < 100 && after.sequence === latest.sequence; ++i) {
    after = await (await fetch(url + 'api/latest')).json();
    if (after.sequence === latest.sequence) await new Promise((r) => setTimeout(r, 20));
  }
  const shown = await page.waitFor(
      'document.body.dataset.sequence === "' + after.sequence + '" && window.notReloaded', 3000);
  const waited = Date.now() - addedAt;
  check(shown && after.sequence !== Number(before) && waited <= 1000,
        'the new beacon shows within a second without a reload (' + waited + ' ms)');

  // The station that heard it: its markup shown as text, nothing run.
  const names = await page.evaluate(
      'Array.from(document.querySelectorAll("#latest-stations .station")).map((s) => s.textContent)');
  check(names.includes(station), 'the station name is shown as text: ' + JSON.stringify(names));
  check(await page.evaluate('document.querySelectorAll("script[src]").length === 2 && ' +
                            'document.querySelectorAll("script:not([src]):not([type=\\"application/json\\"])").length === 0 && ' +
                            '!window.injected && ' +
                            'document.querySelectorAll("#latest img, #passes img, #latest script").length === 0'),
        'no markup of the station name became an element');
  // The page as sent holds the station's name in its data, escaped: none
  // of its markup stands in the HTML.
  const html = await (await fetch(url)).text();
  check(html.includes('\\u003cimg src=x') && !html.includes('<img'),
        'the station name is escaped in the page as sent');
  await page.waitFor('document.querySelector("#pass-rows td.stations")', 5000);
  check(await page.waitFor('Array.from(document.querySelectorAll("#pass-rows td.stations"))' +
                           '.some((c) => c.textContent.includes(' + JSON.stringify(station) + '))', 5000),
        'the passes list shows the station as text');
  // The page's files: named by their version, kept by the browser for
  // good, sent as compressed at build time; asked again, not sent again.
  const library = /src="\/(uplot\.js\?v=[0-9a-f]{16})"/.exec(html);
  check(library, 'the page names the charting library by its version');
  if (library) {
    const gzip = {'accept-encoding': 'gzip'};
    const sent = await fetch(url + library[1], {headers: gzip});
    check(sent.headers.get('content-encoding') === 'gzip' &&
              /immutable/.test(sent.headers.get('cache-control')) &&
              (await sent.text()).includes('uPlot'),
          'the charting library is sent compressed, to be kept');
    const again = await fetch(url + library[1],
                              {headers: {...gzip, 'if-none-match': sent.headers.get('etag')}});
    check(again.status === 304, 'asked again with its tag, it is not sent again');
  }
  check(page.console.length === 0, 'no script error: ' + page.console.join(' | '));
  // The first view as most open it, with the first channel's day: all of
  // it comes with the page, the chart's points included.
  const plain = await browser.open(url);
  check(await plain.waitFor('document.body.dataset.ready === "1"', 15000) &&
            await plain.evaluate('document.querySelectorAll(".chart[data-drawn=\\"1\\"] canvas").length >= 1 && ' +
                                 'performance.getEntriesByType("resource").every((e) => !/\\/api\\/(points|passes|latest)/.test(e.name))'),
        'the first view draws its chart with no request for data');
  if (screenshot) writeFileSync(screenshot, await page.screenshot());
} finally {
  await browser.close();
}
if (failures.length) {
  console.log(failures.length + ' check(s) failed');
  process.exit(1);
}
