// Times the page's work with 5,000 devices next to 500: one full table
// redraw (markup and layout), one search keystroke, and a poll whose answer
// changes nothing (plus, for comparison, a poll that changes one device).
// The page comes from the real program; its state answer is a fixture.
import { launch, startApp } from '../../tests/page/harness.mjs';

const ROUNDS = 15;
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
  const result = await page.evaluate(rounds => {
    // Pending layout is flushed first, so each figure holds only its own work.
    const time = fn => { document.body.offsetHeight; const t0 = performance.now(); fn(); document.body.offsetHeight; return performance.now() - t0; };
    const redraw = [], search = [], same = [], parsed = [];
    const q = document.getElementById('q');
    const text = view.lastText;
    for (let i = 0; i < rounds; i++) {
      redraw.push(time(() => renderRows()));
      search.push(time(() => { q.value = i % 2 ? 'device 1' : 'device 2'; q.dispatchEvent(new Event('input')); }));
      q.value = '';
      renderRows();
      const copy = JSON.parse(JSON.stringify(text));   // equal content, a new string
      same.push(time(() => applyState(copy)));
      // The same answer without the shortcut for an identical text: parsed and compared.
      parsed.push(time(() => { view.lastText = null; applyState(copy); }));
    }
    return { redraw, search, same, parsed };
  }, ROUNDS);
  // A poll that renames one device: the whole change path.
  const change = await page.evaluate(rounds => {
    const text = view.lastText, times = [];
    for (let i = 0; i < rounds; i++) {
      const other = text.replace('"Device 1 ', '"Device 1' + i + ' ');
      document.body.offsetHeight;
      const t0 = performance.now();
      applyState(other);
      document.body.offsetHeight;
      times.push(performance.now() - t0);
      applyState(text);
    }
    return times;
  }, ROUNDS);
  await page.close();
  return { ...result, change };
}

const app = await startApp();
const browser = await launch({ viewport: { width: 1280, height: 900 } });
try {
  const rows = [];
  for (const n of [5000, 500]) rows.push([n, await measure(app, browser, n)]);
  const fmt = v => v.toFixed(2).padStart(8);
  console.log(`page benchmark, median of ${ROUNDS} rounds, milliseconds (chromium headless)`);
  console.log('figure                                   ' + rows.map(([n]) => String(n).padStart(8) + ' dev').join(''));
  for (const [key, label] of [['redraw', 'full table redraw (markup + layout)'], ['search', 'search keystroke (filter + redraw)'],
    ['same', 'poll that changes nothing'], ['parsed', '  the same, parsed and compared'], ['change', 'poll that changes one device name']]) {
    console.log(label.padEnd(41) + rows.map(([, r]) => fmt(median(r[key])) + '    ').join(''));
  }
  console.log('goals at 5000 devices: redraw < 100 ms, unchanged poll < 5 ms');
} finally {
  await browser.close();
  await app.stop();
}
