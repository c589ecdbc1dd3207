// The device table at work: copying what a row shows, selecting text without
// opening the dialog, the toolbar and header in view while scrolling, exact
// address search, tokens that never break at 420 px, the rows and tabs by
// keyboard, and a row's note mark and web page. The state answer is a
// fixture; the library and opening links are the real program's.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { addManual, clearLibrary, launch, setNote, startApp, waitFor } from './harness.mjs';
import { routeState, stateDoc, watching } from './fixtures.mjs';

// `n` more devices after the fixture's, named and with a hardware address.
function withMany(n) {
  const doc = stateDoc();
  for (let i = 0; i < n; i++) {
    doc.devices.push({ ip: `198.18.1.${i + 1}`, name: `Rack unit ${i + 1}`, kinds: ['AV'], mac: `aa:bb:cc:01:00:${(i % 256).toString(16).padStart(2, '0')}`,
      via: ['Port scan'], seen: '2026-12-16T20:00:00Z' });
  }
  return doc;
}

describe('device rows', () => {
  let app, browser, page, box;
  before(async () => {
    app = await startApp();
    browser = await launch();
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.base });
  });
  after(async () => { await browser.close(); await app.stop(); });
  async function open(doc = stateDoc(), viewport = { width: 1280, height: 900 }) {
    if (page) await page.close();
    page = await browser.context.newPage();
    await page.setViewportSize(viewport);
    box = await routeState(page, doc);
    await page.goto(app.url);
    await page.locator('#rows .tr').first().waitFor();
  }
  beforeEach(async () => { await clearLibrary(app); await open(); });
  const row = ip => page.locator(`#rows .tr[data-ip="${ip}"]`);
  const ips = () => page.$$eval('#rows .tr:not([hidden])', rows => rows.map(r => r.dataset.ip));
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  const dialogOpen = () => page.isVisible('#dlg');
  const focused = () => page.evaluate(() => {
    const a = document.activeElement, r = a && a.closest('.tr');
    return r ? r.dataset.ip + (a === r ? '' : ' ' + (a.getAttribute('aria-label') || a.textContent)) : a ? a.id || a.tagName : null;
  });

  test('copy controls in a row and in the dialog put the value on the clipboard and announce it', async () => {
    // A row gets its copy controls when it is pointed at.
    assert.equal(await row('198.18.0.21').locator('button.copy').count(), 0);
    await row('198.18.0.21').hover();
    for (const [label, value] of [['Copy address', '198.18.0.21'], ['Copy hardware address', 'aa:bb:cc:00:00:21'], ['Copy host name', 'ndi-box-21']]) {
      await row('198.18.0.21').getByRole('button', { name: label, exact: true }).click();
      assert.equal(await clipboard(), value);
      await page.locator('#toasts [role="status"]', { hasText: 'Copied ' + value }).waitFor();
    }
    assert.equal(await dialogOpen(), false);   // copying is not opening
    await row('198.18.0.100').locator('a.name').click();
    assert.equal(await page.textContent('#dname'), 'Dante Stagebox');
    await page.locator('#dfacts').getByRole('button', { name: 'Copy address', exact: true }).click();
    assert.equal(await clipboard(), '198.18.0.100');
    await page.locator('#dtoasts [role="status"]', { hasText: 'Copied 198.18.0.100' }).waitFor();
    assert.deepEqual(await page.$$eval('#dfacts button', bs => bs.map(b => b.getAttribute('aria-label'))), ['Copy address']);
    assert.deepEqual(browser.errors, []);
  });

  test('a drag that selects text in a row leaves the dialog shut; a plain click or the name opens it', async () => {
    const cell = await row('198.18.0.21').locator('.c-maker').boundingBox();
    const y = cell.y + 15;
    await page.mouse.move(cell.x + 14, y);
    await page.mouse.down();
    await page.mouse.move(cell.x + 90, y, { steps: 6 });
    await page.mouse.up();
    assert.ok((await page.evaluate(() => getSelection().toString())).length > 2);
    assert.equal(await dialogOpen(), false);
    await row('198.18.0.21').locator('.c-via').click();   // the click clears the selection first
    assert.equal(await page.evaluate(() => openIP), '198.18.0.21');
    await page.keyboard.press('Escape');
    await row('198.18.0.9').locator('a.name').click();
    assert.equal(await page.evaluate(() => openIP), '198.18.0.9');
  });

  test('the toolbar and the table header stay in view while the list scrolls', async () => {
    await open(withMany(300), { width: 1280, height: 700 });
    await page.mouse.wheel(0, 4000);
    await waitFor(() => page.evaluate(() => scrollY > 3000), 'the list to scroll');
    const [bar, head] = await Promise.all([page.locator('#p-dev .bar').boundingBox(), page.locator('#heads').boundingBox()]);
    assert.equal(Math.round(bar.y), 0);
    assert.ok(Math.abs(head.y - (bar.y + bar.height)) <= 1, `header at ${head.y}, toolbar ends at ${bar.y + bar.height}`);
    // What shows there is the header and the search, not the rows under them.
    const on = await page.evaluate(([hx, hy, qx, qy]) => [document.elementFromPoint(hx, hy).closest('#heads') !== null,
      document.elementFromPoint(qx, qy).id], [head.x + 40, head.y + head.height / 2, ...(await page.locator('#q').boundingBox().then(b => [b.x + 20, b.y + 10]))]);
    assert.deepEqual(on, [true, 'q']);
    // A one-line row is dense.
    const h = (await row('198.18.0.3').boundingBox()).height;
    assert.ok(h >= 32 && h <= 38, 'row height ' + h);
  });

  test('a whole address finds that address alone; part of one still searches as text', async () => {
    const search = async q => { await page.fill('#q', q); return ips(); };
    assert.deepEqual(await search('198.18.0.10'), ['198.18.0.10']);
    assert.deepEqual(await search(' 198.18.0.10 '), ['198.18.0.10']);
    assert.deepEqual(await search('198.18.0.1'), []);
    assert.deepEqual(await search('198.18.0.1'.slice(0, 9)), ['198.18.0.3', '198.18.0.4', '198.18.0.9', '198.18.0.10', '198.18.0.21', '198.18.0.100', '198.18.0.250']);
    assert.deepEqual(await search('0.10'), ['198.18.0.10', '198.18.0.100']);
    await page.getByRole('button', { name: /^Printer/ }).click();   // the kind chip still applies
    assert.deepEqual(await search('198.18.0.10'), []);
    assert.deepEqual(await search('198.18.0.9'), ['198.18.0.9']);
  });

  test('at 420 px addresses, hardware addresses, dates and port labels stay whole within their cells', async () => {
    await addManual(app, { scope: 'model', title: 'P200 guide', maker: 'Birddog', model: 'P200', url: 'https://example.com/p200.pdf' });
    const doc = stateDoc();
    doc.devices.push({ ip: '198.18.255.254', mac: 'aa:bb:cc:dd:ee:ff', host: 'stagebox-left-rack-a', kinds: ['Dante', 'Camera'], seen: null });
    watching(doc, { gone: { '198.18.255.254': 3 }, firstSeen: { '198.18.0.3': 1 } });   // a status under the row's cells
    await open(doc, { width: 420, height: 800 });
    await page.route('**/api/check*', r => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({
      ports: [{ port: 5960, label: 'NDI messaging', state: 'open', ms: 2 }, { port: 554, label: 'RTSP video', state: 'no answer', ms: 2000 }],
      findings: [{ level: 'ok', text: 'It answers.' }] }) }));
    // Each token: one line, and inside the cell or box that holds it.
    const broken = scope => page.$$eval(scope, els => els.filter(e => e.offsetParent !== null).map(e => {
      const box = e.closest('[role="gridcell"], .fact, .meta, .port, .iface').getBoundingClientRect(), r = e.getBoundingClientRect();
      return { text: e.textContent, lines: Math.round(r.height / parseFloat(getComputedStyle(e).lineHeight)), out: r.right > box.right + 0.5 };
    }).filter(t => t.lines !== 1 || t.out));
    assert.equal(await page.locator('#rows .tok').count() > 10, true);
    assert.equal(await page.locator('#rows .tok', { hasText: 'Gone since' }).count(), 1);
    assert.deepEqual(await broken('#rows .tok'), []);
    // A host name too long for its cell is cut short on one line (and copied
    // whole); so is the address that stands for a missing name.
    const cut = await row('198.18.255.254').locator('.cut').evaluateAll(es => es.map(e => [e.textContent, e.getClientRects().length,
      e.getBoundingClientRect().right <= e.closest('[role="gridcell"]').getBoundingClientRect().right + 0.5]));
    assert.deepEqual(cut, [['198.18.255.254', 1, true], ['stagebox-left-rack-a', 1, true]]);
    assert.equal(await row('198.18.255.254').locator('.sub .cut').evaluate(e => e.scrollWidth > e.clientWidth), true);
    assert.ok((await page.locator('#heads .c-man').boundingBox()).width > 0, 'a device has a manual: the column shows');
    await row('198.18.255.254').locator('a.name').click();
    assert.deepEqual(await broken('#dfacts .tok'), []);
    await page.getByRole('button', { name: 'Check connection' }).click();
    await page.locator('#dresult .port').first().waitFor();
    assert.deepEqual(await broken('#dresult .plabel'), []);
    await page.keyboard.press('Escape');
    await page.getByRole('tab', { name: /Manuals/ }).click();
    assert.deepEqual(await broken('#p-man .meta .tok'), []);
    await page.getByRole('tab', { name: /Troubleshoot/ }).click();
    assert.deepEqual(await broken('#computer .tok'), []);
    // With no manual for any device, the manuals column takes no room.
    await clearLibrary(app);
    await page.evaluate(() => loadLib());
    assert.equal(await page.locator('#heads .c-man').isVisible(), false);
    assert.equal(await page.locator('#rows .c-man').first().isVisible(), false);
  });

  test('the rows are one tab stop moved by the arrow keys; Enter opens and closing returns the focus', async () => {
    await page.getByRole('button', { name: 'Found by' }).focus();
    await page.keyboard.press('Tab');
    assert.equal(await focused(), '198.18.0.3');
    for (const [key, ip] of [['ArrowDown', '198.18.0.4'], ['End', '198.18.0.250'], ['ArrowDown', '198.18.0.250'], ['Home', '198.18.0.3'],
      ['ArrowUp', '198.18.0.3'], ['ArrowDown', '198.18.0.4'], ['ArrowDown', '198.18.0.9'], ['PageDown', '198.18.0.250'], ['ArrowUp', '198.18.0.100']]) {
      await page.keyboard.press(key);
      assert.equal(await focused(), ip, key);
    }
    assert.equal(await page.locator('#rows .tr[tabindex="0"]').count(), 1);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');   // back to the row it left
    assert.equal(await focused(), '198.18.0.100');
    await page.keyboard.press('Tab');   // and out of the table in one step
    assert.equal((await focused()).startsWith('198.18.'), false);
    await page.keyboard.press('Shift+Tab');
    // Left and Right walk the row's own controls.
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), '198.18.0.100 Dante Stagebox');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), '198.18.0.100 Open web page');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => openIP), '198.18.0.100');
    // A poll makes the row anew while the dialog is open; the focus finds the new one.
    box.doc.devices[2].name = 'Dante Stagebox B';
    await page.evaluate(() => poll());
    await page.keyboard.press('Escape');
    await waitFor(async () => (await focused()) === '198.18.0.100', 'the focus back on the row');
    // The filter hides the row with the tab stop: the first row shown takes it.
    await page.fill('#q', 'stage left');
    assert.deepEqual(await page.$$eval('#rows .tr[tabindex="0"]', rs => rs.map(r => r.dataset.ip)), ['198.18.0.21']);
  });

  test('the tabs move with Left and Right, and only the selected tab is a tab stop', async () => {
    await page.getByRole('tab', { name: /Devices/ }).focus();
    const selected = () => page.$$eval('[role="tab"]', ts => ts.filter(t => t.getAttribute('aria-selected') === 'true').map(t => t.dataset.tab + (t === document.activeElement ? '*' : '') + t.tabIndex));
    for (const [key, want] of [['ArrowRight', 'man*0'], ['ArrowRight', 'fix*0'], ['ArrowRight', 'dev*0'], ['ArrowLeft', 'fix*0'], ['Home', 'dev*0'], ['End', 'fix*0']]) {
      await page.keyboard.press(key);
      assert.deepEqual(await selected(), [want], key);
    }
    assert.equal(await page.isVisible('#p-fix'), true);
    assert.deepEqual(await page.$$eval('[role="tab"]', ts => ts.map(t => t.tabIndex)), [-1, -1, 0]);
  });

  test('a row marks a device with a note and opens its web page through the program', async () => {
    await setNote(app, 'aa:bb:cc:00:00:21', 'Patch B12');
    await open();
    const marked = () => page.$$eval('#rows [aria-label="Has a note"]', ms => ms.map(m => m.closest('.tr').dataset.ip));
    assert.deepEqual(await marked(), ['198.18.0.21']);
    await row('198.18.0.100').getByRole('button', { name: 'Open web page' }).click();
    await waitFor(() => app.opened().includes('http://198.18.0.100/'), 'the web page opened');
    assert.equal(await dialogOpen(), false);
    await row('198.18.0.3').hover();
    assert.deepEqual(await row('198.18.0.3').getByRole('button').evaluateAll(bs => bs.map(b => b.getAttribute('aria-label'))), ['Copy address']);
    // A note written in the dialog marks the row once it is saved.
    await row('198.18.0.9').locator('a.name').click();
    await page.fill('#dnote', 'Spare unit');
    await page.locator('#dnotest', { hasText: 'Saved' }).waitFor();
    await page.keyboard.press('Escape');
    assert.deepEqual(await marked(), ['198.18.0.9', '198.18.0.21']);
  });
});
