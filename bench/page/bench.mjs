// Times the page's work with 5,000 devices next to 500: a full table redraw
// (every row made anew: markup and layout), one search keystroke, a poll whose
// answer changes nothing, and a poll that renames one device (with the number
// of rows that poll made). The page comes from the real program; its state
// answer is a fixture. With VANTIRO_BASE_BIN, the same figures for that
// program's page (say, a build of main) stand beside them.
import { launch, startApp } from '../../tests/page/harness.mjs';

// Each page first runs one round that is not counted, so that the figures hold
// the work and not the script engine's first look at it.
const ROUNDS = 5, PASSES = 3;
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

function median(xs) { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }

async function measure(app, browser, n) {
  const page = await browser.context.newPage();
  const doc = { computer: { interfaces: [{ name: 'eth0', ip: '198.18.0.2', subnet: '198.18.0.2/16', vpn: false, linkLocal: false }], findings: [] },
    devices: devices(n), scan: { done: 0, finished: '2026-12-16T20:15:30Z', phase: '', running: false, total: 0 }, version: '1.0.0' };
  const body = JSON.stringify(doc);
  await page.route('**/api/state', r => r.fulfill({ status: 200, contentType: 'application/json', body }));
  await page.route('**/api/library', r => r.fulfill({ status: 200, contentType: 'application/json', body: '{"folder":"/x","library":{"manuals":null,"notes":{}}}' }));
  await page.goto(app.url);
  await page.waitForFunction(c => document.querySelectorAll('#rows .tr').length === c, n);
  // Pages before the view object kept their state in globals of their own
  // name, and drew every row on each redraw.
  await page.evaluate(() => {
    const hasView = typeof view !== 'undefined';
    window.bench = {
      lastText: () => hasView ? view.lastText : lastText,
      forgetText: () => { if (hasView) view.lastText = null; else lastText = null; },
      redrawAll: () => { if (typeof rowCache !== 'undefined') rowCache.rows.clear(); renderRows(); },
    };
  });
  const result = await page.evaluate(rounds => {
    // Pending layout is flushed first, so each figure holds only its own work.
    const time = fn => { document.body.offsetHeight; const t0 = performance.now(); fn(); document.body.offsetHeight; return performance.now() - t0; };
    const redraw = [], search = [], same = [], parsed = [];
    const q = document.getElementById('q');
    const text = bench.lastText();
    for (let i = 0; i < rounds; i++) {
      redraw.push(time(() => bench.redrawAll()));
      search.push(time(() => { q.value = i % 2 ? 'device 1' : 'device 2'; q.dispatchEvent(new Event('input')); }));
      q.value = '';
      renderRows();
      const copy = JSON.parse(JSON.stringify(text));   // equal content, a new string
      same.push(time(() => applyState(copy)));
      // The same answer without the shortcut for an identical text: parsed and compared.
      parsed.push(time(() => { bench.forgetText(); applyState(copy); }));
    }
    return { redraw, search, same, parsed };
  }, ROUNDS + 1);
  // A poll that renames one device: the whole change path, and the rows it made
  // (row elements in the table afterwards that were not there before).
  const change = await page.evaluate(rounds => {
    const text = bench.lastText(), times = [], made = [];
    for (let i = 0; i < rounds; i++) {
      const other = text.replace('"Device 1 ', '"Device 1' + i + ' ');
      const before = new Set(document.querySelectorAll('#rows .tr'));
      document.body.offsetHeight;
      const t0 = performance.now();
      applyState(other);
      document.body.offsetHeight;
      times.push(performance.now() - t0);
      made.push([...document.querySelectorAll('#rows .tr')].filter(e => !before.has(e)).length);
      applyState(text);
    }
    return { times, made };
  }, ROUNDS + 1);
  await page.close();
  const counted = xs => xs.slice(1);
  return { redraw: counted(result.redraw), search: counted(result.search), same: counted(result.same), parsed: counted(result.parsed),
    change: counted(change.times), made: counted(change.made) };
}

// Both pages are measured in turns, PASSES times, so that a change in the
// machine's load falls on both alike.
const browser = await launch({ viewport: { width: 1280, height: 900 } });
const pages = [['this', process.env.VANTIRO_BIN]];
if (process.env.VANTIRO_BASE_BIN) pages.unshift(['base', process.env.VANTIRO_BASE_BIN]);
const apps = [];
try {
  for (const [name, bin] of pages) apps.push({ name, app: await startApp(bin), figs: { 5000: {}, 500: {} } });
  for (let pass = 0; pass < PASSES; pass++) {
    for (const a of apps) {
      for (const n of [5000, 500]) {
        const r = await measure(a.app, browser, n);
        for (const [k, v] of Object.entries(r)) a.figs[n][k] = (a.figs[n][k] || []).concat(v);
      }
    }
  }
  const cols = [];
  for (const n of [5000, 500]) for (const a of apps) cols.push({ head: `${n} ${a.name}`, r: a.figs[n] });
  console.log(`page benchmark, median of ${PASSES * ROUNDS} rounds in ${PASSES} passes, milliseconds (chromium headless)`);
  for (const [name, bin] of pages) console.log(`${name}: ${bin}`);
  console.log('figure'.padEnd(44) + cols.map(c => c.head.padStart(10)).join(''));
  for (const [key, label] of [['redraw', 'full table redraw (every row made anew)'], ['search', 'search keystroke (filter + redraw)'],
    ['same', 'poll that changes nothing'], ['parsed', '  the same, parsed and compared'], ['change', 'poll that changes one device name'],
    ['made', '  rows that poll made (count)']]) {
    console.log(label.padEnd(44) + cols.map(c => { const v = median(c.r[key]); return (key === 'made' ? String(v) : v.toFixed(2)).padStart(10); }).join(''));
  }
  console.log('goals at 5000 devices: redraw < 100 ms, unchanged poll < 5 ms, a one-device poll makes one row');
} finally {
  await browser.close();
  for (const a of apps) await a.app.stop();
}
