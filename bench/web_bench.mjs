// Speed of tz4-web: one channel over a whole big archive thinned to a
// chart's width (request to last byte), the page's first view in headless
// Chromium, and 100 followers of the live stream on the loopback while a
// pass is added every second: how long each waits for each new beacon, and
// the server's memory before and after.
//
// Not a test: it prints figures and never fails on them.
//
//   node bench/web_bench.mjs TZ4_WEB TZ4_DECODE MAKE_PASS_LOGS BIG_ARCHIVE
//     [--followers N] [--passes N]
// --followers 0 leaves the live stream out.
import {spawn, spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {Browser} from '../tests/web/browser.mjs';

const [web, decode, makeLogs, bigArchive, ...rest] = process.argv.slice(2);
const option = (name, otherwise) => {
  const at = rest.indexOf(name);
  return at >= 0 ? Number(rest[at + 1]) : otherwise;
};
const followers = option('--followers', 100);
const passes = option('--passes', 20);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A program run without blocking this process: the followers' events keep
// arriving (and being timed) while it runs.
const run = (program, args) => new Promise((resolve) => {
  spawn(program, args, {stdio: 'ignore'}).once('exit', resolve);
});

async function startWeb(archive) {
  const child = spawn(web, ['--archive', archive, '--listen', '127.0.0.1:0'], {stdio: ['ignore', 'pipe', 'inherit']});
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  for (let i = 0; i < 200 && !/http:\/\/\S+/.test(out); ++i) await sleep(25);
  return {child, url: out.match(/http:\/\/\S+/)[0]};
}

function stop(child) {
  return new Promise((resolve) => { child.once('exit', resolve); child.kill('SIGTERM'); });
}

const rssKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync('/proc/' + pid + '/status', 'utf8'))[1]);

async function timed(url) {
  const start = performance.now();
  const response = await fetch(url);
  const body = Buffer.from(await response.arrayBuffer());
  return {ms: performance.now() - start, bytes: body.length, body};
}

// --- one channel over the whole big archive, and the first view ---
{
  const {child, url} = await startWeb(bigArchive);
  const latest = await (await fetch(url + 'api/latest')).json();
  let best = Infinity;
  let size = 0;
  let points = 0;
  for (let i = 0; i < 5; ++i) {
    const {ms, bytes, body} = await timed(url + 'api/points?channel=58&width=1000');
    if (ms < best) best = ms;
    size = bytes;
    points = JSON.parse(body).channels[0].points.length;
  }
  console.log(`POINTS: channel 58 over all ${latest.beacons} beacons, thinned to 1000 columns ` +
              `(${points} points, ${size} bytes): ${best.toFixed(1)} ms request to last byte, ` +
              `best of 5 (goal 200 ms on 10 million)`);

  const page = await timed(url);
  console.log(`PAGE: GET / ${page.ms.toFixed(1)} ms (${page.bytes} bytes)`);
  const browser = await Browser.launch();
  // The page's own clock, from the start of navigation: the first view
  // drawn (the latest beacon, the passes and a day's chart), and on the
  // screen (the browser's next frame after it), with where the time went
  // by the browser's timings. The first visit finds the browser's cache
  // empty; the later ones find the scripts kept. The page brings the
  // chart's points with it: a view that asked for them says so.
  const views = [];
  for (let i = 0; i < 11; ++i) {
    const tab = await browser.open(url);
    await tab.waitFor('document.body && document.body.dataset.shownMs', 20000);
    views.push(JSON.parse(await tab.evaluate(`JSON.stringify((() => {
      const at = (part) => performance.getEntriesByType('resource').find((e) => e.name.includes(part));
      const library = at('/uplot.js');
      const page = performance.getEntriesByType('navigation')[0];
      return {ready: Number(document.body.dataset.readyMs), shown: Number(document.body.dataset.shownMs),
              html: page.responseEnd, parsed: page.domInteractive,
              library: library ? library.responseEnd : 0, libraryBytes: library ? library.transferSize : 0,
              asked: performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/points')).length};
    })())`)));
    await tab.send('Page.close').catch(() => {});
  }
  await browser.close();
  const show = (v) => `drawn ${v.ready.toFixed(0)} ms, on the screen ${v.shown.toFixed(0)} ms ` +
      `(page's HTML by ${v.html.toFixed(0)} ms, parsed ${v.parsed.toFixed(0)} ms, charting library by ` +
      `${v.library.toFixed(0)} ms, ${v.libraryBytes} bytes over the wire; ${v.asked} request(s) for points)`;
  const kept = views.slice(1);
  const median = (key) => kept.map((v) => v[key]).sort((a, b) => a - b)[Math.floor(kept.length / 2)];
  const least = (key) => Math.min(...kept.map((v) => v[key]));
  console.log(`FIRST VIEW, empty cache: ${show(views[0])} (goal 300 ms)`);
  console.log(`FIRST VIEW, scripts kept, ${kept.length} views: drawn median ${median('ready')} ms ` +
              `(best ${least('ready')}), on the screen median ${median('shown')} ms (best ${least('shown')}); ` +
              `the median view: ${show(kept.slice().sort((a, b) => a.ready - b.ready)[Math.floor(kept.length / 2)])}`);
  await stop(child);
}

// --- followers of the live stream while passes are added ---
if (followers > 0) {
  const work = mkdtempSync(join(tmpdir(), 'tz4-web-bench-'));
  spawnSync(makeLogs, [join(work, 'logs'), String(Math.ceil((passes + 1) / 4)), '4']);
  const logs = spawnSync('ls', [join(work, 'logs')]).stdout.toString().trim().split('\n').sort();
  const archive = join(work, 'live.db');
  spawnSync(decode, ['--archive', archive, '--no-report', join(work, 'logs', logs[0])]);
  const {child, url} = await startWeb(archive);

  // Each follower notes when each beacon reached it.
  const seen = [];
  const controllers = [];
  const readers = [];
  for (let f = 0; f < followers; ++f) {
    const arrivals = new Map();
    seen.push(arrivals);
    const controller = new AbortController();
    controllers.push(controller);
    readers.push((async () => {
      const response = await fetch(url + 'api/events', {signal: controller.signal});
      const decoder = new TextDecoder();
      let pending = '';
      try {
        for await (const chunk of response.body) {
          pending += decoder.decode(chunk, {stream: true});
          let end;
          while ((end = pending.indexOf('\n\n')) >= 0) {
            const event = pending.slice(0, end);
            pending = pending.slice(end + 2);
            const data = /^data: (.*)$/m.exec(event);
            if (data) arrivals.set(JSON.parse(data[1]).received_unix_ms, performance.now());
          }
        }
      } catch { /* aborted at the end */ }
    })());
  }
  // Every follower is connected (it has had the current beacon) before the
  // first pass, so that none misses a beacon by coming late.
  for (let i = 0; i < 600 && seen.some((arrivals) => arrivals.size === 0); ++i) await sleep(50);
  // The first pass warms the followers' threads; memory is measured from
  // after it.
  let rssBefore = 0;
  const added = [];
  for (let p = 1; p <= passes && p < logs.length; ++p) {
    const tick = performance.now();
    const before = (await (await fetch(url + 'api/latest')).json()).received_unix_ms;
    await run(decode, ['--archive', archive, '--no-report', join(work, 'logs', logs[p])]);
    const at = performance.now();
    // The new latest beacon, once the server has it (sequence numbers start
    // again after a reset on board: a beacon is told by its reception time).
    let latest = await (await fetch(url + 'api/latest')).json();
    for (let i = 0; i < 100 && latest.received_unix_ms === before; ++i) {
      await sleep(20);
      latest = await (await fetch(url + 'api/latest')).json();
    }
    if (latest.received_unix_ms === before) {
      console.log(`  pass ${p} brought no newer beacon: left out`);
      continue;
    }
    added.push({key: latest.received_unix_ms, at, start: tick});
    if (p === 1) rssBefore = rssKb(child.pid);
    await sleep(Math.max(0, 1000 - (performance.now() - tick)));
  }
  await sleep(1500);
  const rssAfter = rssKb(child.pid);
  const waits = [];
  let sinceStart = 0;  // the longest wait counted from the import's start: an upper bound
  let missed = 0;
  let missing = 0;  // followers that missed any
  for (const arrivals of seen) {
    if (added.some(({key}) => !arrivals.has(key))) ++missing;
    for (const {key, at, start} of added) {
      if (!arrivals.has(key)) {
        ++missed;
        continue;
      }
      waits.push(arrivals.get(key) - at);  // below 0: before tz4-decode had ended
      sinceStart = Math.max(sinceStart, arrivals.get(key) - start);
    }
  }
  // The slowest pass, by its median follower.
  let slowest = {median: 0, pass: 0};
  added.forEach(({key, at}, i) => {
    const each = seen.filter((a) => a.has(key)).map((a) => a.get(key) - at).sort((a, b) => a - b);
    const median = each[Math.floor(each.length / 2)] || 0;
    if (median > slowest.median) slowest = {median, pass: i + 1};
  });
  waits.sort((a, b) => a - b);
  const quantile = (q) => waits[Math.min(waits.length - 1, Math.floor(q * waits.length))] || 0;
  const late = waits.filter((w) => w > 1000).length;
  console.log(`LIVE: ${followers} followers, ${added.length} passes added a second apart: ` +
              `${waits.length} arrivals, ${missed} missed (by ${missing} followers), ${late} later than a ` +
              `second; wait after ` +
              `the import ended: median ${quantile(0.5).toFixed(0)} ms, 99% ${quantile(0.99).toFixed(0)} ms, ` +
              `most ${quantile(1).toFixed(0)} ms (from the import's start: at most ` +
              `${sinceStart.toFixed(0)} ms); slowest pass: number ${slowest.pass}, median ` +
              `${slowest.median.toFixed(0)} ms`);
  console.log(`MEMORY: tz4-web ${(rssBefore / 1024).toFixed(1)} MB after the first pass, ` +
              `${(rssAfter / 1024).toFixed(1)} MB after`);
  for (const controller of controllers) controller.abort();
  await Promise.allSettled(readers);
  await stop(child);
  rmSync(work, {recursive: true, force: true});
}
