// The page's frame against the real program: token, reload, not-running
// message, theme, quit, update check, opening links.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { apiCall, BIN, launch, startApp, waitFor, WINE } from './harness.mjs';
import { routeState, stateDoc } from './fixtures.mjs';

const NOT_RUNNING = 'The scanner app is not running. Open it again from your Applications or Start menu.';
// The maker's update site in the lab (run.sh): its host name resolves, and
// its authority is trusted, in this namespace only.
const UPDATE_HOST = process.env.UPDATE_HOST;
async function updateSite(method, p, body) {
  const r = await fetch(`http://${process.env.LAB_UPDATE_SITE}${p}`, { method, body });
  if (!r.ok) throw new Error(`update site ${method} ${p}: ${r.status}`);
  return r.text();
}
const siteRequests = async () => (await updateSite('GET', '/log')).split('\n').filter(Boolean);

describe('page shell against the program', () => {
  let app, browser;
  before(async () => { app = await startApp(); browser = await launch(); });
  after(async () => { await browser.close(); await app.stop(); });

  test('the token moves from the address into per-tab storage and survives a reload', async () => {
    const page = await browser.context.newPage();
    await page.goto(app.url);
    await waitFor(async () => /devices? · last scan|Listening/.test(await page.textContent('#status')), 'first poll');
    assert.equal(page.url(), app.base + '/');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('scan-token')), app.token);
    await page.reload();
    await page.waitForTimeout(400);
    const status = await page.textContent('#status');
    assert.notEqual(status, NOT_RUNNING);
    assert.equal(page.url(), app.base + '/');
    // The page's own requests carry the token: a state request made by the page succeeds.
    const ok = await page.evaluate(() => api('/api/state').then(s => Array.isArray(s.devices)));
    assert.equal(ok, true);
    assert.deepEqual(browser.errors, []);
    // Nothing refused by the content-security policy, no failed load.
    assert.deepEqual(browser.consoleErrors, []);
    await page.close();
  });

  test('a new tab at the bare address shows the not-running message', async () => {
    const page = await browser.context.newPage();
    await page.goto(app.base + '/');
    await waitFor(async () => (await page.textContent('#status')) === NOT_RUNNING, 'not-running message');
    await page.close();
  });

  test('the theme switch flips the theme and keeps it across reloads', async () => {
    const page = await browser.context.newPage();
    await page.goto(app.url);
    // Dark by default with a dark system preference.
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await bg(), 'rgb(14, 19, 29)');
    await page.getByRole('button', { name: 'Switch light or dark' }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.equal(await page.evaluate(() => localStorage.getItem('tarn-theme')), 'light');
    assert.equal(await bg(), 'rgb(244, 245, 248)');
    await page.reload();
    assert.equal(await bg(), 'rgb(244, 245, 248)');
    await page.getByRole('button', { name: 'Switch light or dark' }).click();
    await page.reload();
    assert.equal(await bg(), 'rgb(14, 19, 29)');
    // With nothing stored, the system preference decides.
    await page.evaluate(() => localStorage.removeItem('tarn-theme'));
    await page.emulateMedia({ colorScheme: 'light' });
    await page.reload();
    assert.equal(await bg(), 'rgb(244, 245, 248)');
    await page.getByRole('button', { name: 'Switch light or dark' }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem('tarn-theme')), 'dark');
    await page.evaluate(() => localStorage.removeItem('tarn-theme'));
    await page.close();
  });

  // What the page shows after one press of "Check for updates".
  async function checkForUpdates() {
    const page = await browser.context.newPage();
    await page.goto(app.url);
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.locator('.toast, .banner').first().waitFor({ timeout: 15000 });
    return page;
  }
  const unreachable = `Could not reach ${UPDATE_HOST}. Check this computer's internet connection.`;

  test('the update check cannot reach the maker while its site is down and says so', async () => {
    await updateSite('PUT', '/mode', 'off');
    try {
      const page = await checkForUpdates();
      assert.equal(await page.locator('.toast').first().textContent(), unreachable);
      assert.equal(await page.textContent('#upd'), 'Check for updates');
      assert.equal(await page.isEnabled('#upd'), true);
      assert.equal(await page.textContent('#banner'), '');
      await page.close();
    } finally {
      await updateSite('PUT', '/mode', 'on');
    }
  });

  test("the update check reads the maker's site: a newer version fills the banner, the same version says so", async () => {
    const before = (await siteRequests()).length;
    await updateSite('PUT', '/document', JSON.stringify({ Version: '9.9.9', Notes: 'Faster scans.' }));
    let page = await checkForUpdates();
    assert.equal(await page.locator('.banner .txt').textContent(), 'Version 9.9.9 is available. Faster scans.');
    assert.equal(await page.locator('.toast').count(), 0);
    // One request, over TLS to the update host, for the document of today.
    const asked = (await siteRequests()).slice(before);
    assert.equal(asked.length, 1, asked.join('\n'));
    assert.match(asked[0], new RegExp(`^/apps/scanner/latest\\.json\\?t=\\d+ ${UPDATE_HOST.replace(/\./g, '\\.')}$`));
    await page.getByRole('button', { name: 'Download' }).click();
    await waitFor(() => app.opened().includes(`https://${UPDATE_HOST}/apps/scanner/`), 'download page opened');
    await page.close();

    const current = (await apiCall(app, 'GET', '/api/state')).json().version;
    await updateSite('PUT', '/document', JSON.stringify({ Version: current, Notes: 'Same.' }));
    page = await checkForUpdates();
    assert.equal(await page.locator('.toast').first().textContent(), `You have the latest version (v${current}).`);
    assert.equal(await page.textContent('#banner'), '');
    await page.close();
    await updateSite('PUT', '/document', JSON.stringify({ Version: '9.9.9', Notes: 'Faster scans.' }));
  });

  // Wine 8.0's Schannel (secur32) does not check the server's certificate:
  // its client credentials ignore SCH_CRED_AUTO_CRED_VALIDATION and the
  // GnuTLS handshake of InitializeSecurityContext completes without a chain
  // check, so under Wine this site is read like the real one.
  test('a site whose certificate no trusted authority signed is not read', {
    skip: WINE ? 'under Wine, Schannel does not check the server certificate: a certificate of an unknown authority is accepted' : false,
  }, async () => {
    const before = (await siteRequests()).length;
    await updateSite('PUT', '/mode', 'untrusted');
    try {
      const page = await checkForUpdates();
      assert.equal(await page.locator('.toast').first().textContent(), unreachable);
      assert.equal(await page.textContent('#banner'), '');
      assert.deepEqual((await siteRequests()).slice(before), []);
      await page.close();
    } finally {
      await updateSite('PUT', '/mode', 'on');
    }
  });

  test('links open through the program, which hands them to the browser; a refused link shows its error', async () => {
    const page = await browser.context.newPage();
    const doc = stateDoc();
    doc.devices[0].links.push({ label: 'Bad', url: 'javascript:alert(1)' });
    await routeState(page, doc);
    await page.goto(app.url);
    await page.getByRole('row', { name: /Stage Left NDI/ }).click();
    await page.getByRole('button', { name: 'Open web page (198.18.0.21/)' }).click();
    await waitFor(() => app.opened().includes('http://198.18.0.21/'), 'the recorder to see the link');
    await page.getByRole('button', { name: /^Open bad/ }).click();
    await waitFor(async () => (await page.locator('.toast').allTextContents()).includes('bad link'), 'bad link toast');
    // The toast shows above the open dialog and its backdrop, not under them.
    const onTop = await page.evaluate(() => {
      const t = document.querySelector('.toast');
      const r = t.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === t;
    });
    assert.equal(onTop, true);
    assert.equal(app.opened().some(u => u.startsWith('javascript')), false);
    await page.close();
  });

  test('scan buttons reach the program and poll at once; polls come every 1.5 s and a keep-alive every 15 s', async () => {
    const page = await browser.context.newPage();
    await page.clock.install();
    const sent = [];
    page.on('request', r => sent.push(r.method() + ' ' + new URL(r.url()).pathname + new URL(r.url()).search));
    await page.goto(app.url);
    await waitFor(async () => sent.includes('GET /api/state'), 'first poll');
    await waitFor(async () => !(await page.isDisabled('#scan')), 'scan finished', 15000);
    const count = what => sent.filter(x => x === what).length;
    let polls = count('GET /api/state');
    await page.clock.runFor(1500 * 4);
    await waitFor(() => count('GET /api/state') === polls + 4, 'four more polls');
    assert.equal(count('POST /api/ping'), 0);
    await page.clock.runFor(15000 - 1500 * 4);
    await waitFor(() => count('POST /api/ping') === 1, 'keep-alive');
    polls = count('GET /api/state');
    await page.getByRole('button', { name: 'Deep scan' }).click();
    await waitFor(() => count('GET /api/state') === polls + 1, 'poll right after the scan request');
    assert.equal(sent.filter(x => x.startsWith('POST /api/scan')).join(), 'POST /api/scan?deep=1');
    await waitFor(async () => page.isVisible('#stop'), 'Stop shown while the scan runs');
    assert.equal(await page.isDisabled('#scan'), true);
    await page.getByRole('button', { name: 'Stop' }).click();
    await waitFor(() => count('POST /api/stop') === 1, 'stop sent');
    await page.clock.runFor(1500);
    await waitFor(async () => page.isHidden('#stop'), 'scan stopped', 15000);
    await page.getByRole('button', { name: 'Scan again' }).click();
    await waitFor(() => count('POST /api/scan') === 1, 'quick scan sent');
    await page.close();
  });

  test('quit closes the program and replaces the page', async () => {
    const page = await browser.context.newPage();
    await page.goto(app.url);
    await page.waitForTimeout(300);
    await page.getByRole('button', { name: 'Quit' }).click();
    await page.getByRole('heading', { name: 'Scanner closed' }).waitFor();
    const closedText = () => page.evaluate(() => [...document.querySelectorAll('body .closed > *')].map(e => e.textContent));
    assert.deepEqual(await closedText(), ['Scanner closed', 'You can close this tab.']);
    const code = await Promise.race([app.exited, new Promise(r => setTimeout(() => r('still running'), 3000))]);
    assert.equal(code, 0);
    // The timers keep running without errors once the process is gone.
    await page.waitForTimeout(1800);
    assert.deepEqual(await closedText(), ['Scanner closed', 'You can close this tab.']);
    assert.deepEqual(browser.errors, []);
    await page.close();
  });
});

describe('not-running message when the program goes away', () => {
  test('every poll after the end fails and the message stays', async () => {
    const app = await startApp();
    const browser = await launch();
    try {
      const page = await browser.context.newPage();
      await page.goto(app.url);
      await waitFor(async () => (await page.textContent('#status')) !== '', 'first status');
      assert.notEqual(await page.textContent('#status'), NOT_RUNNING);
      const r = await apiCall(app, 'POST', '/api/quit');
      assert.equal(r.status, 200);
      await app.exited;
      await waitFor(async () => (await page.textContent('#status')) === NOT_RUNNING, 'not-running message', 5000);
    } finally {
      await browser.close();
      await app.stop();
    }
  });
});

// The opener never gets the token: it gets the file: address of a page of
// the user's own, which sends the browser on to the address with the token.
describe('the browser opened by the program', () => {
  test('goes through the launch page to the page with its token', async () => {
    const app = await startApp(BIN, { browser: true });
    const browser = await launch();
    try {
      await waitFor(() => app.openerArguments().length === 1, 'the opener to be started');
      const [address] = app.openerArguments();
      assert.match(address, /^file:\/\/.*\/open\.html$/);
      assert.equal(address.includes(app.token), false);
      const page = await browser.context.newPage();
      await page.goto(address, { waitUntil: 'commit' });
      await waitFor(async () => page.url() === app.base + '/' &&
        /devices? · last scan|Listening/.test(await page.textContent('#status')), 'the page to poll');
      assert.equal(await page.evaluate(() => sessionStorage.getItem('scan-token')), app.token);
      assert.deepEqual(browser.errors, []);
      await page.close();
    } finally {
      await browser.close();
      await app.stop();
    }
  });
});
