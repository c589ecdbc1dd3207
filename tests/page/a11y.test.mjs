// Accessibility of every view (device list, device dialog, Manuals,
// Troubleshoot), in both themes, with a handful of devices and with 2,000:
// what axe-core finds, and what it cannot see: text smaller than 12 px, the
// borders of controls in the dark theme, and a focus ring on every control
// the keyboard reaches. Also the theme button, which names the theme shown.
// The state answer and the check answer are fixtures; the library is the
// program's own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import { addManual, launch, startApp, waitFor } from './harness.mjs';
import { manyDevices, routeState, stateDoc, watching } from './fixtures.mjs';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];
// Off by default in axe (experimental); the theme button depends on it.
const AXE_RULES = { 'label-content-name-mismatch': { enabled: true } };
const CHECK = {
  ports: [{ port: 80, label: 'Web (HTTP)', state: 'open', ms: 3 }, { port: 443, label: 'Web (HTTPS)', state: 'closed', ms: 1 },
    { port: 554, label: 'RTSP video', state: 'no answer', ms: 2000 }],
  findings: [{ level: 'ok', text: 'The device answers.' }, { level: 'warn', text: 'Different subnet?', fix: 'Give this computer an address in it.' },
    { level: 'bad', text: 'Nothing answers on port 554.', fix: 'Switch RTSP on in the camera.' }],
};

// Under a watch, with every seventh device gone and the one two after it new:
// muted rows, status words and the summary's filters are looked at too.
function watched(doc) {
  const gone = {}, firstSeen = {};
  doc.devices.forEach((d, i) => { if (i % 7 === 1) gone[d.ip] = 4; else if (i % 7 === 3) firstSeen[d.ip] = 2; });
  return watching(doc, { gone, firstSeen });
}

// The device the dialog is opened on (the first with a name, links and
// services) moves to an address in none of this computer's networks, and a
// second device answers there: its row and its dialog carry both tags, and
// the dialog the conflict's marker. The 2,000 devices spread past this
// computer's 198.18.0.0/24, so most of their rows are tagged too.
function onTheWire(doc) {
  const d = doc.devices.find(x => x.name && x.links && x.links.length && x.services && x.services.length);
  Object.assign(d, { ip: '192.168.0.21', macs: [d.mac || '02:00:00:00:00:11', '02:00:00:00:00:22'] });
  return doc;
}

// Helpers that run in the page, installed as window.a11y.
function pageProbes() {
  const rgba = s => {
    const m = /rgba?\(([^)]*)\)/.exec(s);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  const over = (top, under) => [0, 1, 2].map(i => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const lum = c => {
    const [r, g, b] = c.slice(0, 3).map(v => v / 255).map(v => v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  // The opaque colour behind an element (`own`: of its own box, with its background).
  function backdrop(el, own) {
    const layers = [];
    for (let e = own ? el : el.parentElement; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c && c[3] > 0) layers.push(c);
      if (c && c[3] === 1) break;
    }
    return layers.reverse().reduce((under, top) => over(top, under), [255, 255, 255, 1]);
  }
  const nameOf = el => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
    Array.from(el.classList, c => '.' + c).join('') + ' "' + (el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 24) + '"';
  const shown = el => el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) &&
    el.getBoundingClientRect().width > 1 && el.getBoundingClientRect().height > 1;
  const ids = new WeakMap();
  let next = 0;

  // Visible text under 12 px, pseudo-element text included: "what (size): text".
  function smallText() {
    const found = new Map();
    const note = (el, size, text) => {
      const k = `${nameOf(el).replace(/ ".*/, '')} (${size})`;
      if (!found.has(k)) found.set(k, `${k}: ${text.trim().slice(0, 30)}`);
    };
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n; (n = walk.nextNode());) {
      const el = n.parentElement;
      if (!n.data.trim() || !el.checkVisibility({ visibilityProperty: true })) continue;
      const size = parseFloat(getComputedStyle(el).fontSize);
      if (size < 12) note(el, size + 'px', n.data);
    }
    for (const el of document.body.querySelectorAll('*')) {
      for (const pseudo of ['::before', '::after']) {
        const s = getComputedStyle(el, pseudo);
        if (s.content === 'none' || s.content === 'normal' || /^(""|'')$/.test(s.content)) continue;
        if (parseFloat(s.fontSize) < 12 && el.checkVisibility({ visibilityProperty: true })) note(el, s.fontSize + ' ' + pseudo, s.content);
      }
    }
    return [...found.values()];
  }

  // Each visible, enabled control with a border: its weakest border side's
  // contrast against what lies outside it.
  function controlBorders() {
    const out = [];
    for (const el of document.querySelectorAll('input, textarea, select, button, .btn, [role="button"], .chip, .seg')) {
      if (el.disabled || !shown(el)) continue;
      const s = getComputedStyle(el), bg = backdrop(el, false);
      const sides = ['Top', 'Right', 'Bottom', 'Left']
        .filter(side => s[`border${side}Style`] !== 'none' && parseFloat(s[`border${side}Width`]) > 0)
        .map(side => rgba(s[`border${side}Color`])).filter(c => c && c[3] > 0);
      if (!sides.length) continue;
      const worst = Math.min(...sides.map(c => contrast(over(c, bg), bg)));
      out.push({ what: nameOf(el), worst, kinds: ['input', 'button', '.chip', '#q', '.seg', 'textarea'].filter(k => el.matches(k)) });
    }
    return out;
  }

  // Whether an outline or box-shadow drawn outside `el` is cut off by an
  // ancestor that clips its overflow.
  function clipped(el, reach) {
    const r = el.getBoundingClientRect();
    for (let e = el.parentElement; e && e !== document.body; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = e.getBoundingClientRect();
      if (r.left - reach < c.left || r.top - reach < c.top || r.right + reach > c.right || r.bottom + reach > c.bottom) return nameOf(e);
    }
    return null;
  }
  // The focused element (or, for a hidden input, its label, which shows the
  // focus for it): its key, and its focus ring's best contrast against the
  // colour it is drawn on, or what is wrong with it.
  function focusRing() {
    let el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return null;
    if (!ids.has(el)) ids.set(el, ++next);
    const key = ids.get(el);
    if (!shown(el) && el.labels && el.labels.length) el = el.labels[0];
    const s = getComputedStyle(el), rings = [];
    if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) {
      const offset = parseFloat(s.outlineOffset), width = parseFloat(s.outlineWidth);
      rings.push({ color: rgba(s.outlineColor), inside: offset + width <= 0, reach: offset + width });
    }
    if (s.boxShadow !== 'none') {
      for (const part of s.boxShadow.split(/,(?![^(]*\))/)) {
        const lengths = part.replace(/rgba?\([^)]*\)/, '').match(/-?[\d.]+px/g) || [];
        const spread = parseFloat(lengths[3] || '0'), blur = parseFloat(lengths[2] || '0');
        if (spread > 0 || blur > 0) rings.push({ color: rgba(part), inside: /inset/.test(part), reach: spread });
      }
    }
    const what = nameOf(el);
    if (!rings.length) return { key, what, problem: 'no outline or box-shadow' };
    let best = 0, cut = null;
    for (const ring of rings) {
      const cutBy = ring.inside ? null : clipped(el, ring.reach);
      if (cutBy) { cut = cutBy; continue; }
      const bg = backdrop(el, ring.inside);
      best = Math.max(best, contrast(over(ring.color, bg), bg));
    }
    if (best === 0 && cut) return { key, what, problem: 'ring cut off by ' + cut };
    return { key, what, contrast: best, checkedSegment: el.matches('.seg label:has(input:checked)') };
  }
  return { smallText, controlBorders, focusRing };
}

// Lays out axe's violations so that a failure says what and where.
function axeReport(view, violations) {
  return violations.map(v => `${view}: ${v.id} (${v.impact}): ${v.help}\n` + v.nodes.slice(0, 4).map(n =>
    `    ${n.target.join(' ')}\n      ${String(n.failureSummary).replace(/\n/g, '\n      ')}`).join('\n') +
    (v.nodes.length > 4 ? `\n    ... and ${v.nodes.length - 4} more` : ''));
}

describe('accessibility', () => {
  let app, browser;
  before(async () => {
    app = await startApp();
    browser = await launch();
    await addManual(app, { scope: 'model', title: 'P200 user guide', maker: 'Birddog', model: 'P200' }, { name: 'p200.pdf', bytes: Buffer.alloc(2048, 7) });
    await addManual(app, { scope: 'device', title: 'Stagebox wiring', device: '198.18.0.100', label: 'Stagebox (198.18.0.100)', url: 'https://example.com/stagebox.pdf' });
  });
  after(async () => { await browser.close(); await app.stop(); });

  async function openPage(theme, doc) {
    const page = await browser.context.newPage();
    await page.emulateMedia({ colorScheme: theme });
    await routeState(page, doc);
    await page.route('**/api/check*', r => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(CHECK) }));
    await page.goto(app.url);
    await page.locator('#rows .tr').first().waitFor();
    await page.waitForFunction(() => document.querySelector('#c-man').textContent !== '');   // the library is in
    await page.evaluate(`window.a11y = (${pageProbes})(); ${AXE}`);
    // Blocks of rows out of view wait to be laid out (content-visibility), and
    // axe, finding the page's layout changing under it, leaves the contrast of
    // their text undecided: here everything is laid out from the start.
    await page.evaluate(() => {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync('* { content-visibility: visible !important; }');
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    });
    return page;
  }
  // The views in turn, each drawn as a user gets there; `each(name)` runs in each.
  async function visitViews(page, doc, each) {
    await each('device list');
    const withLinks = doc.devices.find(d => d.name && d.links && d.links.length && d.services && d.services.length);
    await page.getByRole('row', { name: new RegExp('^' + withLinks.name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')) }).click();
    await page.getByRole('button', { name: 'Check connection' }).click();
    await page.locator('#dresult .port').first().waitFor();
    // The window as tall as the whole dialog: axe leaves a line that the
    // dialog's scrolling edge cuts undecided, and skips what lies beyond it.
    const size = page.viewportSize();
    const tall = await page.evaluate(() => { const body = document.getElementById('dbody');
      return Math.ceil(document.getElementById('dlg').getBoundingClientRect().height - body.clientHeight + body.scrollHeight) + 48; });
    await page.setViewportSize({ width: size.width, height: Math.max(size.height, tall) });
    await page.waitForFunction(() => { const b = document.getElementById('dbody'); return b.scrollHeight <= b.clientHeight; });
    await each('device dialog');
    await page.setViewportSize(size);
    await page.keyboard.press('Escape');
    await page.getByRole('tab', { name: /Manuals/ }).click();
    await each('Manuals tab');
    await page.getByRole('tab', { name: 'Troubleshoot' }).click();
    await page.getByRole('textbox', { name: 'IP address' }).fill(withLinks.ip);
    await page.getByRole('button', { name: 'Check', exact: true }).click();
    await page.locator('#checkout .port').first().waitFor();
    await each('Troubleshoot tab');
  }

  for (const theme of ['dark', 'light']) {
    for (const [size, make] of [['5 devices', () => stateDoc()], ['2,000 devices', () => stateDoc({ devices: manyDevices(2000) })]]) {
      const extra = theme === 'dark' ? ', control borders at 3:1' : '';
      test(`${theme} theme, ${size}, some gone and some new, tagged by range and conflict: no axe violation, no text under 12 px${extra}, in every view`, async t => {
        const doc = onTheWire(watched(make()));
        const page = await openPage(theme, doc);
        const problems = [], measured = new Set();
        // What is looked at holds the tags and the conflict's marker.
        const shows = { 'device list': ['#rows .tag.range', '#rows .tag.clash'], 'device dialog': ['#dfacts .tag.range', '#dfacts .finding.bad'] };
        await visitViews(page, doc, async view => {
          for (const sel of shows[view] || []) assert.ok(await page.locator(sel).count() > 0, `${view}: ${sel}`);
          const started = Date.now();
          // The rows were checked in the list; in the other views they are hidden or behind the dialog.
          const context = view === 'device list' ? null : { exclude: [['#rows']] };
          const r = await page.evaluate(([ctx, tags, rules]) => axe.run(ctx || document, { runOnly: { type: 'tag', values: tags }, rules, resultTypes: ['violations', 'incomplete'] }),
            [context, AXE_TAGS, AXE_RULES]);
          const ran = new Set([...r.passes, ...r.violations, ...r.incomplete, ...r.inapplicable].map(x => x.id));
          assert.ok(ran.has('color-contrast') && ran.has('label-content-name-mismatch'), `${view}: axe ran ${[...ran].join(' ')}`);
          t.diagnostic(`${view}: axe ${Date.now() - started} ms`);
          problems.push(...axeReport(view, r.violations));
          // Contrast axe could not decide, but for text of symbols only (the theme button's glyph).
          const unsure = (r.incomplete.find(x => x.id === 'color-contrast') || { nodes: [] }).nodes
            .filter(n => !n.any.some(c => c.data && c.data.messageKey === 'nonBmp'));
          problems.push(...unsure.slice(0, 4).map(n => `${view}: contrast undecided: ${n.target.join(' ')}: ${n.any.map(c => c.message).join(' ')}`));
          if (unsure.length > 4) problems.push(`${view}: contrast undecided for ${unsure.length - 4} more`);
          problems.push(...(await page.evaluate(() => a11y.smallText())).map(s => `${view}: text under 12 px: ${s}`));
          if (theme !== 'dark') return;
          for (const c of await page.evaluate(() => a11y.controlBorders())) {
            c.kinds.forEach(k => measured.add(k));
            if (c.worst < 3) problems.push(`${view}: border of ${c.what} at ${c.worst.toFixed(2)}:1`);
          }
        });
        if (theme === 'dark') assert.deepEqual([...measured].sort(), ['#q', '.chip', '.seg', 'button', 'input', 'textarea']);
        assert.deepEqual(problems, []);
        assert.deepEqual(browser.errors, []);
        await page.close();
      });
    }

    test(`${theme} theme: every control the Tab key reaches shows a focus ring at 3:1 against its background`, async () => {
      const doc = onTheWire(watched(stateDoc()));
      const page = await openPage(theme, doc);
      const problems = [];
      let checkedSegments = 0;
      await visitViews(page, doc, async view => {
        // Round the page (or the open dialog) from its start, back to the first control.
        await page.evaluate(() => document.activeElement && document.activeElement.blur());
        const seen = [];
        let round = false;
        for (let i = 0; i < 300; i++) {
          await page.keyboard.press('Tab');
          const f = await page.evaluate(() => a11y.focusRing());
          if (!f) continue;
          if (f.key === seen[0]) { round = true; break; }
          seen.push(f.key);
          if (f.problem) problems.push(`${view}: ${f.what}: ${f.problem}`);
          else if (f.contrast < 3) problems.push(`${view}: ${f.what}: focus ring at ${f.contrast.toFixed(2)}:1`);
          if (f.checkedSegment) checkedSegments++;
        }
        assert.ok(round && seen.length > 5, `${view}: ${seen.length} controls and ${round ? '' : 'not '}back to the first`);
      });
      // The dialog's two segmented choices, each reached on its chosen segment.
      assert.ok(checkedSegments >= 2, `${checkedSegments} chosen segments reached`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  test('the theme button shows the theme in use, loaded or switched, and its name begins with that word', async () => {
    const page = await browser.context.newPage();
    const button = page.locator('#theme');
    const theme = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor === 'rgb(14, 19, 29)' ? 'Dark' : 'Light');
    // The theme shown, the button's visible word, and its accessible name.
    const expect = async word => {
      assert.equal(await theme(), word);
      assert.equal((await button.innerText()).replace(/[^A-Za-z]/g, ''), word);
      const named = page.getByRole('button', { name: `${word} theme: switch light or dark`, exact: true });
      assert.deepEqual(await named.evaluateAll(els => els.map(e => e.id)), ['theme']);
    };
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.goto(app.url);
    await expect('Dark');   // the system's preference, nothing stored
    await button.click();
    await expect('Light');
    await page.reload();
    await expect('Light');   // stored, against the system's dark
    await page.emulateMedia({ colorScheme: 'light' });
    await button.click();
    await page.reload();
    await expect('Dark');   // stored, against the system's light
    await page.evaluate(() => localStorage.removeItem('tarn-theme'));
    await page.reload();
    await expect('Light');   // the system's light
    // Every colour variable the style sheet sets, as the document now has it.
    const colours = () => page.evaluate(() => {
      const names = new Set();
      const collect = rules => { for (const r of rules) { if (r.style) for (const p of r.style) if (p.startsWith('--')) names.add(p); if (r.cssRules) collect(r.cssRules); } };
      for (const sheet of document.styleSheets) collect(sheet.cssRules);
      const s = getComputedStyle(document.documentElement);
      return [...names].sort().map(p => p + ': ' + s.getPropertyValue(p));
    });
    // The light theme chosen on the page is the one the system's preference gives.
    const fromSystem = await colours();
    assert.ok(fromSystem.length > 20, fromSystem.join(', '));
    // Followed while the page is open: the change reaches the page with its next frame.
    await page.emulateMedia({ colorScheme: 'dark' });
    await waitFor(async () => (await button.innerText()).includes('Dark'), 'the button to follow the system', 2000);
    await expect('Dark');
    await page.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
    assert.deepEqual(await colours(), fromSystem);
    await page.close();
  });
});
