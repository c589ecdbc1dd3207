// The Troubleshoot tab, the check display with its guide links and manual
// hint, and the update button and banner. State, check and update answers
// are mostly fixtures; the library, opening links and the check of an
// impossible address are the real program's.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { addManual, clearLibrary, launch, startApp, waitFor } from './harness.mjs';
import { routeState, stateDoc } from './fixtures.mjs';

const CHECK = {
  ip: '198.18.0.21', reachable: true, sameNet: 'eth0', linkLocal: false,
  ports: [{ port: 80, label: 'Web (HTTP)', state: 'open', ms: 3 }, { port: 443, label: 'Web (HTTPS)', state: 'closed', ms: 1 },
    { port: 554, label: 'RTSP video', state: 'no answer', ms: 2000 }, { port: 5960, label: '<b>NDI</b>', state: 'weird', ms: 7 }],
  findings: [{ level: 'ok', text: 'The device answers.' }, { level: 'bad', text: 'Port 554 is silent.', fix: 'Check the <firewall>.' },
    { level: 'surprise', text: 'Odd level.' }, { level: 'warn', text: 'Different subnet?' }],
};

describe('troubleshoot view', () => {
  let app, browser, page, box, checks;
  before(async () => {
    app = await startApp();
    browser = await launch();
    await clearLibrary(app);
    await addManual(app, { scope: 'model', title: 'Cam manual', maker: 'Birddog', model: 'P200', url: 'https://example.com/p200.pdf' });
  });
  after(async () => { await browser.close(); await app.stop(); });
  beforeEach(async () => {
    if (page) await page.close();
    page = await browser.context.newPage();
    box = await routeState(page, stateDoc());
    checks = { asked: [], answer: CHECK, status: 200 };
    await page.route('**/api/check*', route => {
      checks.asked.push(new URL(route.request().url()).searchParams.get('ip'));
      const body = typeof checks.answer === 'string' ? checks.answer : JSON.stringify(checks.answer);
      return route.fulfill({ status: checks.status, contentType: checks.status === 200 ? 'application/json' : 'text/plain; charset=utf-8', body });
    });
    await page.goto(app.url);
    await page.locator('#rows .tr').first().waitFor();
  });
  const texts = sel => page.$$eval(sel, els => els.map(e => e.textContent));

  test('this computer: findings and interfaces, redrawn only when the block changes', async () => {
    await page.getByRole('tab', { name: 'Troubleshoot' }).click();
    assert.deepEqual(await texts('#computer .finding'), ['OKConnected to one local network.', 'CheckA VPN is active.Disconnect it while scanning.']);
    assert.deepEqual(await page.$$eval('#computer .iface', is => is.map(i => i.innerText.replace(/\s+/g, ' ').trim())),
      ['eth0 198.18.0.10 (198.18.0.10/24)', 'tun0 169.254.7.7 (169.254.7.7/16) VPN? Self-assigned']);
    await page.evaluate(() => { window.redraws = 0; new MutationObserver(() => { window.redraws++; }).observe(document.getElementById('computer'), { childList: true }); });
    await page.evaluate(() => poll());
    await page.evaluate(() => poll());
    assert.equal(await page.evaluate(() => window.redraws), 0);
    box.doc.computer.findings.push({ level: 'bad', text: 'No network.' });
    await page.evaluate(() => poll());
    await page.evaluate(() => poll());
    assert.equal(await page.evaluate(() => window.redraws), 1);
    assert.equal(await page.locator('#computer .finding.bad .lvl').textContent(), 'Problem');
    delete box.doc.computer;
    await page.evaluate(() => poll());
    assert.equal(await page.textContent('#computer'), '');
  });

  test('checking a listed address shows findings, ports, guide links in kind order and the manual hint', async () => {
    await page.getByRole('tab', { name: 'Troubleshoot' }).click();
    await page.getByRole('textbox', { name: 'IP address' }).fill(' 198.18.0.21 ');
    await page.getByRole('button', { name: 'Check', exact: true }).click();
    await page.locator('#checkout .port').first().waitFor();
    assert.deepEqual(checks.asked, ['198.18.0.21']);
    assert.deepEqual(await page.$$eval('#checkout .finding', fs => fs.map(f => [f.className, f.querySelector('.lvl').textContent, f.querySelector('b').textContent])), [
      ['finding ok', 'OK', 'The device answers.'], ['finding bad', 'Problem', 'Port 554 is silent.'],
      ['finding other', 'Problem', 'Odd level.'], ['finding warn', 'Check', 'Different subnet?']]);
    assert.equal(await page.locator('#checkout .finding.bad .fix').textContent(), 'Check the <firewall>.');
    // An unexpected level keeps the plain line colour on its bar.
    const bars = await page.$$eval('#checkout .finding', fs => fs.map(f => getComputedStyle(f).borderLeftColor));
    assert.deepEqual(bars, ['rgb(76, 195, 138)', 'rgb(255, 90, 78)', 'rgb(39, 50, 70)', 'rgb(242, 177, 52)']);
    assert.deepEqual(await page.$$eval('#checkout .port', ps => ps.map(p => p.innerText.replace(/\s+/g, ' ').trim())), [
      '80 Web (HTTP) Open · 3 ms', '443 Web (HTTPS) Closed (device answered) · 1 ms', '554 RTSP video No answer', '5960 <b>NDI</b> No answer · 7 ms']);
    assert.equal(await page.locator('#checkout b:text("NDI")').count(), 0);
    const more = page.locator('#checkout div:has(> a[data-guide])');
    assert.equal(await more.textContent(), 'More for this kind of device: NDI sources not showing or not playing, IP cameras and ONVIF.');
    assert.equal(await page.locator('#checkout .muted').last().textContent(), 'The attached manual above usually has the default address and reset steps.');
    // A guide link opens its section in place.
    await page.getByRole('link', { name: 'IP cameras and ONVIF' }).click();
    assert.equal(await page.evaluate(() => document.getElementById('g-camera').open), true);
    assert.equal(page.url(), app.base + '/');
  });

  test('an unlisted address gets no guide links and no hint; bad input and errors show as muted text', async () => {
    await page.getByRole('tab', { name: 'Troubleshoot' }).click();
    const field = page.getByRole('textbox', { name: 'IP address' });
    const out = () => page.textContent('#checkout');
    for (const bad of ['198.18.0', 'abc', '1.2.3.4.5', '1234.1.1.1', '']) {
      await field.fill(bad);
      await field.press('Enter');
      assert.equal(await out(), 'Type an address like 192.168.1.50.', bad);
    }
    assert.deepEqual(checks.asked, []);
    await field.fill('198.18.5.5');
    await field.press('Enter');
    await page.locator('#checkout .port').first().waitFor();
    assert.equal(await page.locator('#checkout a[data-guide]').count(), 0);
    assert.equal((await out()).includes('attached manual'), false);
    // The program's own check refuses an impossible address.
    await page.unroute('**/api/check*');
    await field.fill('300.1.1.1');
    await field.press('Enter');
    await waitFor(async () => (await out()) === 'bad address', 'the process error text');
    await page.route('**/api/check*', route => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(checks.answer) }));
    checks.answer = { findings: [] };
    await field.press('Enter');
    await waitFor(async () => (await out()) === 'The check answer could not be read.', 'failed check');
    // While the check runs the area says so.
    let release;
    checks.answer = CHECK;
    await page.unroute('**/api/check*');
    await page.route('**/api/check*', async route => { await new Promise(r => { release = r; }); route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(CHECK) }); });
    await field.fill('198.18.0.3');
    await field.press('Enter');
    await waitFor(async () => (await out()) === 'Checking 198.18.0.3…', 'waiting text');
    release();
    await page.locator('#checkout .port').first().waitFor();
    assert.equal(await page.locator('#checkout a[data-guide]').count(), 0, 'a device of kind Other has no guide');
  });

  test('a slow earlier check does not overwrite the result of a later one in the same area', async () => {
    await page.getByRole('tab', { name: 'Troubleshoot' }).click();
    const field = page.getByRole('textbox', { name: 'IP address' });
    let release;
    await page.unroute('**/api/check*');
    await page.route('**/api/check*', async route => {
      const ip = new URL(route.request().url()).searchParams.get('ip');
      if (ip === '198.18.0.3') await new Promise(r => { release = r; });
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...CHECK, findings: [{ level: 'ok', text: 'Checked ' + ip }] }) });
    });
    await field.fill('198.18.0.3');
    await field.press('Enter');
    await waitFor(() => release, 'the slow check to be asked');
    await field.fill('198.18.0.21');
    await field.press('Enter');
    await page.locator('#checkout a[data-guide]').first().waitFor();
    release();
    await page.evaluate(() => new Promise(r => setTimeout(r, 300)));
    assert.deepEqual(await texts('#checkout .finding b'), ['Checked 198.18.0.21']);
    assert.equal(await page.locator('#checkout a[data-guide]').count(), 2);
  });

  test('the dialog check links to the guides; choosing one closes the dialog and opens the guide', async () => {
    await page.locator('#rows .tr[data-ip="198.18.0.21"]').click();
    await page.getByRole('button', { name: 'Check connection' }).click();
    await page.locator('#dresult .port').first().waitFor();
    assert.deepEqual(await texts('#dresult a[data-guide]'), ['NDI sources not showing or not playing', 'IP cameras and ONVIF']);
    assert.equal(await page.locator('#dresult').textContent().then(t => t.endsWith('The attached manual above usually has the default address and reset steps.')), true);
    assert.equal(await page.evaluate(() => document.getElementById('g-ndi').open), false);
    await page.getByRole('link', { name: 'NDI sources not showing or not playing' }).click();
    assert.equal(await page.isVisible('#dlg'), false);
    assert.equal(await page.getByRole('tab', { name: 'Troubleshoot' }).getAttribute('aria-selected'), 'true');
    assert.equal(await page.evaluate(() => document.getElementById('g-ndi').open), true);
    // Scrolled to the top of the view, or as far as the page goes.
    const [top, y, max] = await page.evaluate(() => [document.getElementById('g-ndi').getBoundingClientRect().top, scrollY,
      document.documentElement.scrollHeight - innerHeight]);
    assert.ok(y > 0 && (Math.abs(top) < 2 || Math.abs(y - max) < 2), `top ${top}, scrolled ${y} of ${max}`);
  });

  test('the five guides, only the first open', async () => {
    await page.getByRole('tab', { name: 'Troubleshoot' }).click();
    const guides = await page.$$eval('#guides details', ds => ds.map(d => [d.querySelector('summary').textContent, d.open, d.querySelectorAll('li').length]));
    assert.deepEqual(guides, [['Nothing found, or devices are missing', true, 6], ['NDI sources not showing or not playing', false, 5],
      ['Dante devices not showing in Dante Controller', false, 6], ['IP cameras and ONVIF', false, 5], ['A device stopped responding', false, 5]]);
    assert.equal(await page.locator('#g-none li').nth(2).textContent(),
      'On Windows, allow the scanner on Private networks when the firewall asks. A network set to Public makes Windows block discovery; it is changed under Settings, Network & internet, the connection, Network profile type, Private.');
    assert.equal(await page.locator('#g-none li').nth(2).locator('b').first().textContent(), 'Private');
  });
});

describe('update button', () => {
  let app, browser, page, answers, release;
  before(async () => { app = await startApp(); browser = await launch(); });
  after(async () => { await browser.close(); await app.stop(); });
  beforeEach(async () => {
    if (page) await page.close();
    page = await browser.context.newPage();
    answers = [];
    release = null;
    await page.route('**/api/update', async route => {
      const a = answers.shift();
      if (a.hold) await new Promise(r => { release = r; });
      return route.fulfill({ status: a.status || 200, contentType: a.status ? 'text/plain; charset=utf-8' : 'application/json', body: a.body });
    });
    await page.goto(app.url);
  });
  const toasts = () => page.$$eval('.toast', ts => ts.map(t => t.textContent));

  test('same version: a toast; the button is disabled while the check runs', async () => {
    answers.push({ hold: true, body: JSON.stringify({ current: '1.0.0', latest: '1.0.0', newer: false, notes: '', page: 'https://tarnwick.example/apps/scanner/' }) });
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await waitFor(() => release, 'request');
    assert.equal(await page.textContent('#upd'), 'Checking…');
    assert.equal(await page.isDisabled('#upd'), true);
    release();
    await waitFor(async () => (await toasts()).includes('You have the latest version (v1.0.0).'), 'toast');
    assert.equal(await page.textContent('#upd'), 'Check for updates');
    assert.equal(await page.isEnabled('#upd'), true);
    assert.equal(await page.getAttribute('.toast', 'role'), 'status');
    await waitFor(async () => (await toasts()).length === 0, 'toast gone', 5000);
  });

  test('a newer version fills the banner, whose Download opens the page through the program; it stays after a later check', async () => {
    answers.push({ body: JSON.stringify({ current: '1.0.0', latest: '1.2.0', newer: true, notes: 'Faster <b>scans</b>.', page: 'https://tarnwick.example/apps/scanner/' }) });
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.locator('.banner').waitFor();
    assert.equal(await page.getAttribute('.banner', 'role'), 'status');
    assert.equal(await page.locator('.banner .txt').textContent(), 'Version 1.2.0 is available. Faster <b>scans</b>.');
    assert.equal(await page.locator('.banner .txt b').textContent(), 'Version 1.2.0 is available.');
    await page.getByRole('button', { name: 'Download' }).click();
    await waitFor(() => app.opened().includes('https://tarnwick.example/apps/scanner/'), 'download page opened');
    answers.push({ body: JSON.stringify({ current: '1.0.0', latest: '1.0.0', newer: false, notes: '', page: 'x' }) });
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await waitFor(async () => (await toasts()).includes('You have the latest version (v1.0.0).'), 'toast');
    assert.equal(await page.locator('.banner').count(), 1);
  });

  test('errors from the process and failed requests show as toasts', async () => {
    answers.push({ body: JSON.stringify({ error: 'The update information could not be read.' }) });
    answers.push({ status: 403, body: 'forbidden\n' });
    answers.push({ status: 500, body: '' });
    for (const expected of ['The update information could not be read.', 'forbidden', 'Error 500']) {
      await page.getByRole('button', { name: 'Check for updates' }).click();
      await waitFor(async () => (await toasts()).includes(expected), expected);
      await waitFor(async () => page.isEnabled('#upd'), 'button enabled');
    }
    assert.equal(await page.textContent('#banner'), '');
  });
});
