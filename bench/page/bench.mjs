// Times the page at 2,000 and 5,000 devices, as a user meets it and inside.
//
// As a user meets it (real input through the browser; nothing of the page's
// own code is called):
// - a search keystroke: keys typed into the search field (addresses, a name
//   fragment, a maker, runs of Backspace). Only keystrokes after which the
//   table shows another set of rows count (a row is shown when it is in the
//   document and has a box: checkVisibility; a grid's aria-rowcount counts
//   too, for a page that makes only the rows in view). A keystroke's time
//   runs from its keydown event's time stamp to the end of the first frame
//   drawn after the page's last change to the table's section: a
//   MutationObserver notes when the page changed it, a requestAnimationFrame
//   loop posting a MessageChannel message each frame notes when each frame's
//   rendering task (style, layout, paint) ended. A page that draws the result
//   later (in parts, or after a pause in typing) is timed to its last part.
//   Beside it, as a check, the browser's Event Timing figure: keydown to the
//   next frame presented, in steps of 8 ms; it stops at the first frame after
//   the key, and an entry under 16 ms is not reported and counts as 16.
// - scrolling the list from top to bottom with the mouse wheel over it, in
//   SCROLL_STEPS steps of an equal share of the list (at least 400 px each):
//   the frames longer than 50 ms (requestAnimationFrame intervals) and the
//   longest frame.
// Inside (figures that call the page's own functions; "n/a" for a page that
// no longer has them): a full table redraw (every row made anew: markup and
// layout), the input handler of one search keystroke with its layout, a poll
// whose answer changes nothing, and a poll that renames one device (with the
// number of row elements that poll made).
//
// The page comes from the real program; its state answer is a fixture. With
// VANTIRO_BASE_BIN, the same figures for that program's page (say, a build of
// main) stand beside them, measured in turns with this one.
import { launch, startApp } from '../../tests/page/harness.mjs';

// Each page first runs work that is not counted (one round inside, a few keys
// typed), so that the figures hold the work and not the script engine's first
// look at it.
// BENCH_SIZES (say "2000") measures only those sizes; BENCH_KEYS=1 prints
// each counted keystroke's time as well.
const ROUNDS = 5, PASSES = 2;
const SIZES = (process.env.BENCH_SIZES || '2000,5000').split(',').map(Number);
const SCROLL_STEPS = 100, SCROLL_GAP_MS = 20;
// A keystroke's drawing is over once the table's section has not changed for
// QUIET_MS; one that changes nothing is given up after that too.
const QUIET_MS = 200, KEY_LIMIT_MS = 5000;
// Rows of the device table, whatever else the table holds.
const ROW = '[role="row"][data-ip], tr[data-ip]';

const backspaces = n => Array(n).fill('Backspace');
const WARM_KEYS = [...'zz', ...backspaces(2)];
const KEYS = [
  ...'198.18.3.14', ...backspaces(11),
  ...'device 12', ...backspaces(9),
  ...'<79', ...backspaces(3),
  ...'axis', 'Control+a', 'Backspace',
  ...'198.18.1.25', 'Control+a', 'Backspace',
];

const KINDS = [['NDI'], ['Dante'], ['Camera'], ['AV', 'Media'], ['Printer'], ['Computer'], ['Network'], []];
const MAKERS = ['Acme', 'Birddog', 'Yamaha', 'Axis', 'Netgear', 'Canon', ''];
function devices(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const ip = `198.18.${Math.floor(i / 250)}.${(i % 250) + 2}`;
    const d = { ip, name: i % 7 ? `Device ${i} <${(i * 7919) % 1000}>` : '', kinds: KINDS[i % KINDS.length], via: ['Bonjour', 'Port scan'].slice(0, 1 + (i % 2)),
      seen: '2026-12-16T20:00:00.123+00:00' };
    if (MAKERS[i % MAKERS.length]) { d.maker = MAKERS[i % MAKERS.length]; d.model = 'M' + (i % 40); }
    if (i % 3 === 0) d.mac = `aa:bb:cc:${(i >> 8 & 255).toString(16).padStart(2, '0')}:${(i & 255).toString(16).padStart(2, '0')}:01`;
    if (i % 2 === 0) { d.ports = [80, 443]; d.links = [{ label: 'Web page', url: `http://${ip}/` }]; }
    if (i % 4 === 0) d.services = [{ type: '_http._tcp', name: `svc-${i}`, port: 80, txt: { path: '/', model: 'x' } }];
    out.push(d);
  }
  return out;
}

function quantile(xs, q) {
  if (!xs.length) return NaN;
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
}
const median = xs => quantile(xs, 0.5);

// ---- in the page: the watch on the table (runs in the browser) ----
// Sets window.probe: keystrokes (arm, settle), the shown rows (shownRows) and
// frame intervals (frames, framesSince).
function installProbe({ row, quietMs, limitMs }) {
  const first = document.querySelector(row);
  const table = first.closest('[role="table"], [role="grid"], table') || first.parentElement;
  const section = table.closest('[role="tabpanel"], section, main') || table.parentElement;
  const p = { armed: false, keyAt: null, changedAt: null, late: 0, frameEnds: [], frameTimes: [], timing: [] };
  window.probe = p;
  addEventListener('keydown', e => { if (p.armed && p.keyAt === null) p.keyAt = e.timeStamp; }, true);
  new MutationObserver(() => {
    if (p.armed && p.keyAt !== null) p.changedAt = performance.now();
    else if (!p.armed && p.settledAt !== undefined) p.late++;   // a change after the keystroke was taken as drawn
  }).observe(section, { subtree: true, childList: true, attributes: true, characterData: true });
  try {
    new PerformanceObserver(l => { p.timing.push(...l.getEntries().map(e => ({ name: e.name, start: e.startTime, duration: e.duration }))); })
      .observe({ type: 'event', durationThreshold: 16, buffered: true });
  } catch { p.timing = null; }
  // A message posted in a frame's requestAnimationFrame callback is taken
  // after that frame's rendering task.
  const channel = new MessageChannel();
  channel.port1.onmessage = () => p.frameEnds.push(performance.now());
  const tick = t => { p.frameTimes.push(t); channel.port2.postMessage(0); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  p.arm = () => { p.armed = true; p.armedAt = performance.now(); p.keyAt = null; p.changedAt = null; p.frameEnds = []; };
  // Resolves once the table's section has been quiet for quietMs after the
  // key and its last change has been drawn (or limitMs passed), with the
  // rows shown then: { ms, timing, rows }; ms and timing are null when the
  // page changed nothing.
  p.settle = () => new Promise(resolve => {
    const check = () => {
      const now = performance.now(), from = p.keyAt ?? p.armedAt;
      const drawn = p.changedAt === null ? undefined : p.frameEnds.find(t => t > p.changedAt);
      const busy = now - Math.max(from, p.changedAt ?? 0) < quietMs || (p.changedAt !== null && drawn === undefined);
      if (busy && now - from < limitMs) { setTimeout(check, 20); return; }
      p.armed = false;
      p.settledAt = now;
      const ms = drawn === undefined || p.keyAt === null ? null : drawn - p.keyAt;
      resolve({ ms, timing: ms === null ? null : p.eventTiming(p.keyAt, now), rows: p.shownRows() });
    };
    check();
  });
  // The longest Event Timing entry of the keystroke's events, 16 without one.
  p.eventTiming = (from, to) => {
    if (!p.timing) return null;
    const own = p.timing.filter(e => e.start >= from - 0.5 && e.start <= to && ['keydown', 'keypress', 'beforeinput', 'input'].includes(e.name));
    return Math.max(16, ...own.map(e => e.duration));
  };
  // The addresses of the rows shown, in order, with the row count a grid that
  // draws only the rows in view declares.
  const shown = el => el.isConnected && (el.checkVisibility ? el.checkVisibility({ visibilityProperty: true }) : el.getClientRects().length > 0);
  p.shownRows = () => [...table.querySelectorAll(row)].filter(shown).map(el => el.dataset.ip).join(' ') +
    '|' + (table.getAttribute('aria-rowcount') || '');
  p.framesSince = t0 => p.frameTimes.filter(t => t >= t0).map((t, i, a) => i ? t - a[i - 1] : 0).slice(1);
}

// ---- in the page: the figures that use the page's own functions ----
// Pages before the view object kept their state in globals of their own
// name, and drew every row on each redraw. What a page lacks is null.
function insideFigures({ rounds, row }) {
  const hasView = typeof view !== 'undefined';
  const hasPoll = typeof applyState === 'function' && (hasView ? 'lastText' in view : typeof lastText !== 'undefined');
  const lastTextOf = () => hasView ? view.lastText : lastText;
  const forgetText = () => { if (hasView) view.lastText = null; else lastText = null; };
  const canRedraw = typeof renderRows === 'function' && (typeof rowCache !== 'undefined' ? rowCache.rows instanceof Map : !hasView);
  // A page that keeps what its rows were made from forgets that too.
  const redrawAll = () => {
    if (typeof rowCache !== 'undefined') { rowCache.rows.clear(); if ('from' in rowCache) rowCache.from = null; }
    renderRows();
  };
  // Pending layout is flushed first, so each figure holds only its own work.
  const time = fn => { document.body.offsetHeight; const t0 = performance.now(); fn(); document.body.offsetHeight; return performance.now() - t0; };
  const q = document.getElementById('q');
  const type = text => { q.value = text; q.dispatchEvent(new Event('input', { bubbles: true })); };
  const out = { redraw: [], search: [], same: [], parsed: [], change: [], made: [] };
  for (let i = 0; i < rounds; i++) {
    if (canRedraw) out.redraw.push(time(redrawAll));
    if (q) { out.search.push(time(() => type(i % 2 ? 'device 1' : 'device 2'))); type(''); }
    if (!hasPoll) continue;
    const text = lastTextOf();
    const copy = JSON.parse(JSON.stringify(text));   // equal content, a new string
    out.same.push(time(() => applyState(copy)));
    // The same answer without the shortcut for an identical text: parsed and compared.
    out.parsed.push(time(() => { forgetText(); applyState(copy); }));
    // A poll that renames one device: the whole change path, and the row
    // elements in the table afterwards that were not there before.
    const other = text.replace('"Device 1 ', '"Device 1' + i + ' ');
    const before = new Set(document.querySelectorAll(row));
    out.change.push(time(() => applyState(other)));
    out.made.push([...document.querySelectorAll(row)].filter(e => !before.has(e)).length);
    applyState(text);
  }
  for (const k of Object.keys(out)) out[k] = out[k].length ? out[k].slice(1) : null;
  return out;
}

// ---- from the test's side ----
async function openPage(app, browser, n) {
  const page = await browser.context.newPage();
  const doc = { computer: { interfaces: [{ name: 'eth0', ip: '198.18.0.2', subnet: '198.18.0.2/16', vpn: false, linkLocal: false }], findings: [] },
    devices: devices(n), scan: { done: 0, finished: '2026-12-16T20:15:30Z', phase: '', running: false, total: 0 }, version: '1.0.0' };
  const body = JSON.stringify(doc);
  await page.route('**/api/state', r => r.fulfill({ status: 200, contentType: 'application/json', body }));
  await page.route('**/api/library', r => r.fulfill({ status: 200, contentType: 'application/json', body: '{"folder":"/x","library":{"manuals":null,"notes":{}}}' }));
  await page.goto(app.url);
  // The first device in address order is in the first row of any drawing.
  await page.waitForSelector(`[data-ip="${doc.devices[0].ip}"]`);
  await page.evaluate(installProbe, { row: ROW, quietMs: QUIET_MS, limitMs: KEY_LIMIT_MS });
  await page.waitForTimeout(500);   // the library's answer, drawn too
  return page;
}

// Types `keys` into the search field one by one; the times of those after
// which other rows show: { ms: [], timing: [], late }.
async function typeKeys(page, keys) {
  const out = { ms: [], timing: [] };
  await page.click('#q');
  let rows = await page.evaluate(() => probe.shownRows());
  for (const key of keys) {
    await page.evaluate(() => probe.arm());
    await page.keyboard.press(key);
    const drawn = await page.evaluate(() => probe.settle());
    if (drawn.rows === rows) continue;
    rows = drawn.rows;
    if (drawn.ms === null) throw new Error(`other rows show after "${key}" with no change seen in the table`);
    out.ms.push(drawn.ms);
    if (process.env.BENCH_KEYS) console.log(`  key ${JSON.stringify(key)}: ${drawn.ms.toFixed(1)} ms`);
    if (drawn.timing !== null) out.timing.push(drawn.timing);
  }
  out.late = await page.evaluate(() => probe.late);
  return out;
}

// Scrolls the list from top to bottom with the mouse wheel over the table:
// { long: frames over 50 ms, longest, step }.
async function scrollList(page) {
  const vp = page.viewportSize();
  await page.mouse.move(vp.width / 2, vp.height / 2);
  // What the wheel there scrolls: a box of the page's own, else the window.
  const where = await page.evaluate(({ x, y }) => {
    let el = document.elementFromPoint(x, y);
    while (el && !(el.scrollHeight > el.clientHeight + 1 && /(auto|scroll)/.test(getComputedStyle(el).overflowY))) el = el.parentElement;
    window.scroller = el || document.scrollingElement;
    scroller.scrollTop = 0;
    return { range: scroller.scrollHeight - scroller.clientHeight };
  }, { x: vp.width / 2, y: vp.height / 2 });
  await page.waitForTimeout(QUIET_MS);
  const step = Math.max(400, Math.ceil(where.range / SCROLL_STEPS));
  const t0 = await page.evaluate(() => performance.now());
  const atBottom = () => page.evaluate(() => scroller.scrollTop >= scroller.scrollHeight - scroller.clientHeight - 2);
  for (let i = 0; i < 3 * SCROLL_STEPS && !(i >= SCROLL_STEPS && await atBottom()); i++) {
    await page.mouse.wheel(0, step);
    await page.waitForTimeout(SCROLL_GAP_MS);
  }
  await page.waitForTimeout(QUIET_MS);
  if (!await atBottom()) throw new Error('the wheel did not reach the end of the list');
  const frames = await page.evaluate(t => probe.framesSince(t), t0);
  return { long: [frames.filter(f => f > 50).length], longest: [Math.max(...frames)], step: [step] };
}

async function measure(app, browser, n) {
  const page = await openPage(app, browser, n);
  const inside = await page.evaluate(insideFigures, { rounds: ROUNDS + 1, row: ROW });
  await typeKeys(page, WARM_KEYS);
  const keys = await typeKeys(page, KEYS);
  const scroll = await scrollList(page);
  await page.close();
  return { ...inside, key: keys.ms, keyTiming: keys.timing, late: [keys.late], ...scroll };
}

// ---- the table ----
const fmt = (v, digits = 1) => Number.isFinite(v) ? v.toFixed(digits) : 'n/a';
const LINES = [
  ['search keystroke that changes the rows, p50', r => fmt(quantile(r.key, 0.5))],
  ['  p90', r => fmt(quantile(r.key, 0.9))],
  ['  max', r => fmt(Math.max(...r.key))],
  ['  keystrokes counted', r => String(r.key.length)],
  ['  Event Timing p90 (to next frame, >=16)', r => r.keyTiming.length ? fmt(quantile(r.keyTiming, 0.9)) : 'n/a'],
  ['scroll to the end: frames over 50 ms', r => r.long.join('+')],
  ['  longest frame', r => fmt(Math.max(...r.longest))],
  ['  wheel step (px)', r => String(median(r.step))],
  ['full table redraw (every row made anew)', r => r.redraw ? fmt(median(r.redraw), 2) : 'n/a'],
  ['search input handler + layout (median)', r => r.search ? fmt(median(r.search), 2) : 'n/a'],
  ['poll that changes nothing', r => r.same ? fmt(median(r.same), 2) : 'n/a'],
  ['  the same, parsed and compared', r => r.parsed ? fmt(median(r.parsed), 2) : 'n/a'],
  ['poll that changes one device name', r => r.change ? fmt(median(r.change), 2) : 'n/a'],
  ['  rows that poll made (count)', r => r.made ? String(median(r.made)) : 'n/a'],
];

function printTable(pages, apps, seconds) {
  const cols = [];
  for (const n of SIZES) for (const a of apps) cols.push({ head: `${n} ${a.name}`, r: a.figs[n] });
  console.log(`page benchmark, ${PASSES} passes in turns, milliseconds (chromium headless, ${seconds} s)`);
  for (const [name, bin] of pages) console.log(`${name}: ${bin}`);
  console.log('figure'.padEnd(44) + cols.map(c => c.head.padStart(11)).join(''));
  for (const [label, cell] of LINES) console.log(label.padEnd(44) + cols.map(c => cell(c.r).padStart(11)).join(''));
  const late = cols.filter(c => c.r.late.some(v => v > 0));
  if (late.length) console.log(`WARNING: the table changed more than ${QUIET_MS} ms after a keystroke was taken as drawn; ` +
    `the keystroke figures of ${late.map(c => c.head).join(', ')} miss that drawing`);
  const p90 = name => quantile(apps.find(a => a.name === name).figs[SIZES[0]].key, 0.9);
  const base = apps.some(a => a.name === 'base') ? ` (base: ${fmt(p90('base'))} ms)` : '';
  console.log(`goal: a search keystroke that changes the rows is drawn within 50 ms at p90 with ${SIZES[0]} devices: ` +
    `${fmt(p90('this'))} ms${base}, ${p90('this') < 50 ? 'met' : 'NOT met'}`);
  console.log('goals inside at 5000 devices: redraw < 100 ms, unchanged poll < 5 ms, a one-device poll makes one row');
}

// Both pages are measured in turns, PASSES times, so that a change in the
// machine's load falls on both alike.
const started = Date.now();
const browser = await launch({ viewport: { width: 1280, height: 900 } });
const pages = [['this', process.env.VANTIRO_BIN]];
if (process.env.VANTIRO_BASE_BIN) pages.unshift(['base', process.env.VANTIRO_BASE_BIN]);
const apps = [];
try {
  for (const [name, bin] of pages) apps.push({ name, app: await startApp(bin), figs: Object.fromEntries(SIZES.map(n => [n, {}])) });
  for (let pass = 0; pass < PASSES; pass++) {
    for (const a of apps) {
      for (const n of SIZES) {
        const r = await measure(a.app, browser, n);
        for (const [k, v] of Object.entries(r)) a.figs[n][k] = v === null ? null : (a.figs[n][k] || []).concat(v);
      }
    }
  }
  printTable(pages, apps, Math.round((Date.now() - started) / 1000));
} finally {
  await browser.close();
  for (const a of apps) await a.app.stop();
}
