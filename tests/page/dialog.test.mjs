// The device dialog and the Manuals tab: facts, links, services, attaching
// by file chooser and by link, removing with confirmation, the note saved
// once, manual matching. The state answer is a fixture; the library is the
// program's own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, beforeEach, describe, test } from 'node:test';
import { addManual, apiCall, clearLibrary, launch, setNote, startApp, waitFor, watchLibrary } from './harness.mjs';
import { routeState, stateDoc } from './fixtures.mjs';

const pad = n => String(n).padStart(2, '0');
const now = new Date();
const TODAY = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;

describe('device dialog and manuals', () => {
  let app, browser, page, box, lib;
  before(async () => { app = await startApp(); browser = await launch(); });
  after(async () => { await browser.close(); await app.stop(); });
  // A fresh page on an empty library, seeded by `seed` before the page loads.
  async function open(seed = async () => {}, doc = stateDoc()) {
    if (page) await page.close();
    await clearLibrary(app);
    await seed();
    page = await browser.context.newPage();
    box = await routeState(page, doc);
    lib = watchLibrary(page, app);
    await page.goto(app.url);
    await page.locator('#rows .tr').first().waitFor();
  }
  beforeEach(() => open());
  const row = ip => page.locator(`#rows .tr[data-ip="${ip}"]`);
  const texts = sel => page.$$eval(sel, els => els.map(e => e.textContent));
  const mans = () => texts('#dmanuals .manual b');

  test('facts, links and services of a device', async () => {
    await row('198.18.0.21').click();
    assert.equal(await page.textContent('#dname'), 'Stage Left NDI');
    assert.deepEqual(await texts('#dtags .tag'), ['NDI', 'Camera']);
    assert.deepEqual(await page.$$eval('#dfacts .fact', fs => fs.map(f => [f.querySelector('.cap').textContent, f.lastChild.textContent])), [
      ['Address', '198.18.0.21'], ['MAC address', 'aa:bb:cc:00:00:21'], ['Host name', 'ndi-box-21'], ['Maker', 'Birddog'], ['Model', 'P200'],
      ['Found by', 'Bonjour, ONVIF'], ['Open ports', '80, 554, 5960']]);
    assert.deepEqual(await texts('#dlinks button'), ['Open web page (198.18.0.21/)', 'Open setup (198.18.0.21:8443/setup)', 'Open docs (198.18.0.21/docs)']);
    assert.deepEqual(await page.$$eval('#dsvcs .svc', ss => ss.map(s => s.innerText)), ['NDI-BOX (Cam 1) _ndi._tcp : 5961\n10=ten  9=nine  a=1  c=x y', '_http._tcp _http._tcp : 80']);
    await page.keyboard.press('Escape');
    await row('198.18.0.100').click();
    assert.deepEqual(await texts('#dlinks button'), ['Open web page']);
    assert.equal(await page.textContent('#dsvcs'), 'No services announced.');
    // A device with markup in its name: shown as text in the heading.
    await page.keyboard.press('Escape');
    await row('198.18.0.9').click();
    assert.equal(await page.textContent('#dname'), '<img src=x onerror="window.pwned=1">&amp; "Q" \'s');
    assert.equal(await page.locator('#dlg img').count(), 0);
    // Closing by a click on the backdrop.
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#dlg'), false);
    assert.deepEqual(browser.errors, []);
  });

  test('the registered owner of the hardware address is a fact of its own, beside the maker', async () => {
    const facts = () => page.$$eval('#dfacts .fact', fs => fs.map(f => [f.querySelector('.cap').textContent, f.lastChild.textContent]));
    box.doc.devices[0].vendor = 'Intel Corporate';
    Object.assign(box.doc.devices[1], { mac: '00:1b:21:12:34:56', vendor: 'Intel Corporate' });
    await page.evaluate(() => poll());
    await row('198.18.0.21').click();
    assert.deepEqual((await facts()).slice(0, 5), [['Address', '198.18.0.21'], ['MAC address', 'aa:bb:cc:00:00:21'],
      ['Registered to', 'Intel Corporate'], ['Host name', 'ndi-box-21'], ['Maker', 'Birddog']]);
    await page.keyboard.press('Escape');
    await row('198.18.0.3').click();
    assert.deepEqual(await facts(), [['Address', '198.18.0.3'], ['MAC address', '00:1b:21:12:34:56'], ['Registered to', 'Intel Corporate']]);
    // The attach form's maker stays the discovery maker: empty here.
    assert.equal(await page.inputValue('#dattach input[name="maker"]'), '');
  });

  test('the open dialog follows the state, but not while the user types in it; a vanished device stays as a bare record', async () => {
    await row('198.18.0.100').click();
    box.doc.devices[2].name = 'Renamed Box';
    await page.evaluate(() => poll());
    assert.equal(await page.textContent('#dname'), 'Renamed Box');
    await page.focus('#dnote');
    box.doc.devices[2].maker = 'Other maker';
    await page.evaluate(() => poll());
    assert.equal(await page.locator('#dfacts').innerText().then(t => t.includes('Other maker')), false);
    await page.focus('#dattach input[name="title"]');
    box.doc.devices = box.doc.devices.filter(d => d.ip !== '198.18.0.100');
    await page.evaluate(() => poll());
    assert.equal(await page.textContent('#dname'), 'Renamed Box');
    await page.locator('#dcheck').focus();
    box.doc.devices.push({ ip: '198.18.0.77', kinds: null, via: null });
    await page.evaluate(() => poll());
    assert.equal(await page.textContent('#dname'), '198.18.0.100');
    assert.deepEqual(await texts('#dtags .tag'), ['Other']);
    assert.deepEqual(await page.$$eval('#dfacts .cap', cs => cs.map(c => c.textContent)), ['Address']);
  });

  test('attaching a file by the chooser, then removing it with the confirmation', async () => {
    await row('198.18.0.100').click();
    assert.deepEqual(await mans(), []);
    assert.equal(await page.textContent('#dmanuals'), 'None attached yet.');
    // "Every X1" is preselected for a device with a model; the maker and model row shows.
    assert.equal(await page.isChecked('#dattach input[name="scope"][value="model"]'), true);
    assert.equal(await page.textContent('#dattach label:has(input[value="model"])'), 'Every X1');
    assert.equal(await page.isVisible('#dattach [data-for="model"]'), true);
    assert.equal(await page.inputValue('#dattach input[name="maker"]'), 'Acme');
    // Nothing chosen yet.
    await page.getByRole('button', { name: 'Attach manual' }).click();
    assert.equal(await page.textContent('#dattach .st'), 'Choose a file first.');
    assert.equal(lib.parts.length, 0);
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#dattach .drop').click()]);
    await chooser.setFiles({ name: 'x1-guide.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(500, 1) });
    assert.equal(await page.textContent('#dattach .fname'), '· x1-guide.pdf');
    await page.fill('#dattach input[name="title"]', 'User guide');
    await page.getByRole('button', { name: 'Attach manual' }).click();
    await waitFor(async () => (await page.textContent('#dattach .st')) === 'Attached.', 'attached');
    assert.deepEqual(lib.parts, [['scope', 'title', 'maker', 'model', 'device', 'label', 'file']]);
    const held = await lib.manuals();
    assert.deepEqual(held.map(m => [m.scope, m.title, m.maker, m.model, m.device, m.label, m.orig, m.size]),
      [['model', 'User guide', 'Acme', 'X1', '198.18.0.100', 'Dante Stagebox (198.18.0.100)', 'x1-guide.pdf', 500]]);
    await waitFor(async () => (await mans()).join() === 'User guide', 'the new manual in the dialog');
    assert.equal(await page.textContent('#dmanuals .meta'), 'Acme X1 — x1-guide.pdf · 1 KB · added ' + TODAY);
    const href = await page.getAttribute('#dmanuals a.btn', 'href');
    assert.equal(href, `/manual/${held[0].id}?t=${app.token}`);
    assert.equal(await page.getAttribute('#dmanuals a.btn', 'target'), '_blank');
    assert.match(await page.getAttribute('#dmanuals a.btn', 'rel'), /noopener/);
    assert.equal(await page.inputValue('#dattach input[name="title"]'), '');
    assert.equal(await page.textContent('#dattach .fname'), '');
    assert.equal(await page.textContent('#c-man'), '1');
    await page.keyboard.press('Escape');
    assert.equal(await row('198.18.0.100').locator('.mcount').textContent(), '1 manual');
    // Remove from the Manuals tab: a cancelled confirmation changes nothing.
    await page.getByRole('tab', { name: /Manuals/ }).click();
    assert.deepEqual(await texts('#lib-model .manual b'), ['User guide']);
    const answers = [false, true];
    const questions = [];
    page.on('dialog', d => { questions.push(d.message()); return answers.shift() ? d.accept() : d.dismiss(); });
    await page.getByRole('button', { name: 'Remove User guide' }).click();
    await page.waitForTimeout(200);
    assert.equal((await lib.manuals()).length, 1);
    await page.getByRole('button', { name: 'Remove User guide' }).click();
    await waitFor(async () => (await page.textContent('#lib-model')) === 'None yet. Open a device and attach its manual.', 'removed');
    assert.deepEqual(questions, ['Remove this manual from this computer?', 'Remove this manual from this computer?']);
    assert.equal(await page.textContent('#c-man'), '');
    assert.equal(await row('198.18.0.100').locator('.c-man').textContent(), '');
    assert.deepEqual(await lib.manuals(), []);
  });

  test('a file named in letters beyond ASCII goes up by the chooser and comes back down under its name, byte for byte', async () => {
    const title = 'Größe Ωμέγα Руководство 説明書 ñ', name = title + '.docx';
    const bytes = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7 + (i >> 8)) & 0xff));
    await row('198.18.0.100').click();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#dattach .drop').click()]);
    await chooser.setFiles({ name, mimeType: 'application/octet-stream', buffer: bytes });
    assert.equal(await page.textContent('#dattach .fname'), '· ' + name);
    await page.getByRole('button', { name: 'Attach manual' }).click();
    await waitFor(async () => (await page.textContent('#dattach .st')) === 'Attached.', 'attached');
    const held = await lib.manuals();
    // The title, left empty, is the file's name without its extension.
    assert.deepEqual(held.map(m => [m.title, m.orig, m.size]), [[title, name, bytes.length]]);
    await waitFor(async () => (await mans()).join() === title, 'the new manual in the dialog');
    assert.equal(await page.textContent('#dmanuals .meta'), `Acme X1 — ${name} · 3 KB · added ${TODAY}`);
    // Its Open button: a type the browser does not show comes as a download
    // (from the tab it opens, which the browser reports on this page).
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 15000 }),
      page.locator('#dmanuals a.btn').click()]);
    assert.equal(download.suggestedFilename(), name);
    assert.deepEqual(fs.readFileSync(await download.path()), bytes);
    assert.deepEqual(browser.errors, []);
  });

  test('a file dropped on the zone is taken, the first of several', async () => {
    await row('198.18.0.100').click();
    const drop = page.locator('#dattach .drop');
    const over = await drop.evaluate(z => {
      const dt = new DataTransfer();
      dt.items.add(new File(['%PDF-1.4 first'], 'first.pdf', { type: 'application/pdf' }));
      dt.items.add(new File(['second'], 'second.pdf', { type: 'application/pdf' }));
      z.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
      const lit = z.classList.contains('over') && getComputedStyle(z).borderTopColor;
      z.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      return lit;
    });
    assert.equal(over, 'rgb(74, 163, 230)');
    assert.equal(await drop.evaluate(z => z.classList.contains('over')), false);
    assert.equal(await page.textContent('#dattach .fname'), '· first.pdf');
    await page.getByRole('button', { name: 'Attach manual' }).click();
    await waitFor(async () => (await page.textContent('#dattach .st')) === 'Attached.', 'attached');
    assert.deepEqual((await lib.manuals()).map(m => [m.orig, m.size]), [['first.pdf', 14]]);
  });

  test('attaching a link to one device, removing it while its dialog is open, and a refused removal', async () => {
    await row('198.18.0.21').click();
    await page.check('#dattach input[name="scope"][value="device"]');
    assert.equal(await page.isHidden('#dattach [data-for="model"]'), true);
    await page.check('#dattach input[name="kind"][value="url"]');
    assert.equal(await page.isHidden('#dattach [data-for="file"]'), true);
    const long = 'https://www.example.com/support/downloads/manuals/birddog/p200/' + 'x'.repeat(40) + '.pdf';
    await page.getByRole('textbox', { name: 'Link to the manual' }).fill(long);
    await page.getByRole('button', { name: 'Attach manual' }).click();
    await waitFor(async () => (await page.textContent('#dattach .st')) === 'Attached.', 'attached');
    assert.deepEqual(lib.parts, [['scope', 'title', 'maker', 'model', 'device', 'label', 'url']]);
    const [held] = await lib.manuals();
    assert.deepEqual([held.scope, held.device, held.url], ['device', 'aa:bb:cc:00:00:21', long]);
    await waitFor(async () => (await mans()).length === 1, 'the new manual in the dialog');
    assert.equal(await page.textContent('#dmanuals .meta'),
      'Stage Left NDI (198.18.0.21) — Link · ' + long.slice(8, 68) + ' · added ' + TODAY);
    assert.equal(await page.inputValue('#dattach input[name="url"]'), '');
    await page.getByRole('button', { name: 'Open link' }).click();
    await waitFor(() => app.opened().includes(long), 'link opened through the program');
    page.on('dialog', d => d.accept());
    // Gone behind the page's back: the removal is refused.
    assert.equal((await apiCall(app, 'POST', '/api/manuals/delete?id=' + held.id)).status, 200);
    await page.getByRole('button', { name: /^Remove / }).click();
    await waitFor(async () => (await texts('.toast')).includes('not found'), 'not found toast');
    await addManual(app, { scope: 'device', title: 'Again', device: 'aa:bb:cc:00:00:21', url: long });
    await page.evaluate(() => loadLib());
    assert.deepEqual(await mans(), ['Again']);
    await page.getByRole('button', { name: 'Remove Again' }).click();
    await waitFor(async () => (await page.textContent('#dmanuals')) === 'None attached yet.', 'removed in the dialog');
    assert.equal(await page.textContent('#lib-device'), 'None yet.');
  });

  test('an attach error shows in the form; a device without a model offers this device only', async () => {
    await row('198.18.0.250').click();   // maker Netgear, no model
    assert.equal(await page.textContent('#dattach label:has(input[value="model"])'), 'Every unit of this model');
    assert.equal(await page.isChecked('#dattach input[name="scope"][value="device"]'), true);
    assert.equal(await page.isHidden('#dattach [data-for="model"]'), true);
    await page.keyboard.press('Escape');
    await row('198.18.0.4').click();   // nothing known
    await page.check('#dattach input[name="scope"][value="model"]');
    await page.check('#dattach input[name="kind"][value="url"]');
    await page.fill('#dattach input[name="url"]', 'https://example.com/m.pdf');
    await page.getByRole('button', { name: 'Attach manual' }).click();
    await waitFor(async () => (await page.textContent('#dattach .st')) ===
      'this device has no maker or model to attach to; attach it to this device instead', 'error text');
  });

  test('the note is saved once, 600 ms after the last change, under the device key', async () => {
    await row('198.18.0.21').click();
    await page.focus('#dnote');
    await page.keyboard.type('Patch ');
    await page.waitForTimeout(350);
    await page.keyboard.type('B12');
    await page.waitForTimeout(350);
    assert.equal(lib.noteBodies.length, 0, 'typing again within 600 ms postpones the save');
    await waitFor(async () => (await page.textContent('#dnotest')) === 'Saved', 'Saved');
    await page.waitForTimeout(800);
    assert.deepEqual(lib.noteBodies, [JSON.stringify({ Key: 'aa:bb:cc:00:00:21', Text: 'Patch B12' })]);
    // A pending save still goes out after closing.
    await page.keyboard.type(' rack 3');
    await page.keyboard.press('Escape');
    await waitFor(() => lib.noteBodies.length === 2, 'save after closing');
    await row('198.18.0.21').click();
    assert.equal(await page.inputValue('#dnote'), 'Patch B12 rack 3');
    assert.deepEqual((await lib.library()).library.notes, { 'aa:bb:cc:00:00:21': 'Patch B12 rack 3' });
  });

  test('a device without a hardware address keeps its note and manuals when it gains one', async () => {
    await open(async () => {
      await setNote(app, '198.18.0.100', 'Under the stage');
      await addManual(app, { scope: 'device', title: 'Box sheet', device: '198.18.0.100', url: 'https://example.com/a.pdf' });
    });
    box.doc.devices[2].mac = '00:11:22:33:44:55';
    await page.evaluate(() => poll());
    await row('198.18.0.100').click();
    assert.equal(await page.inputValue('#dnote'), 'Under the stage');
    assert.deepEqual(await mans(), ['Box sheet']);
    await page.fill('#dnote', 'Moved to FOH');
    await waitFor(() => lib.noteBodies.length === 1, 'note saved');
    assert.equal(JSON.parse(lib.noteBodies[0]).Key, '00:11:22:33:44:55');
    await waitFor(async () => (await page.textContent('#dnotest')) === 'Saved', 'Saved');
    assert.deepEqual((await lib.library()).library.notes, { '198.18.0.100': 'Under the stage', '00:11:22:33:44:55': 'Moved to FOH' });
  });

  test('model manuals match maker and model without case and surrounding space', async () => {
    const doc = stateDoc({ devices: [
      { ip: '198.18.3.1', maker: 'ACME ', model: 'x1', kinds: null, via: null },
      { ip: '198.18.3.2', model: 'X1', kinds: null, via: null },
      { ip: '198.18.3.3', maker: 'Zenit', model: 'X1', kinds: null, via: null },
      { ip: '198.18.3.4', maker: 'Acme', kinds: null, via: null }] });
    await open(async () => {
      await addManual(app, { scope: 'model', title: 'X1 guide', maker: 'Acme', model: 'X1' }, { name: 'x1.pdf', bytes: Buffer.alloc(3145728, 7) });
      await addManual(app, { scope: 'model', title: 'Maker only', maker: 'Acme', url: 'https://example.com/acme' });
      await addManual(app, { scope: 'model', title: 'big', model: 'Q' }, { name: 'q.pdf', bytes: Buffer.alloc(1048576, 7) });
      await addManual(app, { scope: 'device', title: 'a small one', device: '198.18.9.9', label: 'Gone (198.18.9.9)' }, { name: 'n.txt', bytes: Buffer.from('Reset: hold the button for 10 s.\n') });
    }, doc);
    const counts = await page.$$eval('#rows .tr', rows => rows.map(r => r.dataset.ip + ':' + r.querySelector('.c-man').textContent));
    assert.deepEqual(counts, ['198.18.3.1:1 manual', '198.18.3.2:1 manual', '198.18.3.3:', '198.18.3.4:']);
    assert.equal(await page.textContent('#c-man'), '4');
    await page.getByRole('tab', { name: /Manuals/ }).click();
    // Sorted by maker + model + title; a maker-only model manual is listed but belongs to no device.
    assert.deepEqual(await texts('#lib-model .manual b'), ['Maker only', 'X1 guide', 'big']);
    assert.deepEqual(await texts('#lib-model .meta'), ['Acme — Link · example.com/acme · added ' + TODAY,
      'Acme X1 — x1.pdf · 3.0 MB · added ' + TODAY, 'Q — q.pdf · 1024 KB · added ' + TODAY]);
    assert.deepEqual(await texts('#lib-device .meta'), ['Gone (198.18.9.9) — n.txt · 1 KB · added ' + TODAY]);
    // "Open" shows the stored file in a new tab that cannot reach back to this page.
    const [popup] = await Promise.all([page.waitForEvent('popup'), page.locator('#lib-device a.btn').click()]);
    await popup.waitForLoadState();
    assert.equal(await popup.evaluate(() => document.body.innerText.trim()), 'Reset: hold the button for 10 s.');
    assert.equal(await popup.evaluate(() => window.opener), null);
    await popup.close();
    await page.getByRole('button', { name: 'Open manuals folder' }).click();
    const folder = (await lib.library()).folder;
    await waitFor(async () => (await texts('.toast')).includes('Opened ' + folder), 'folder toast');
    const [head, first] = (await page.evaluate(() => csvText())).split('\r\n').map(line => line.split(','));
    assert.equal(first[head.indexOf('Manuals')], 'X1 guide');
  });
});
