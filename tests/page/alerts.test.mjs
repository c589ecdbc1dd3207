// What the page says where the user looks: the banner when the program stops
// answering (and what it disables until the program answers again), this
// computer's own finding in place of an empty list when it has no network,
// and the count of findings on the Troubleshoot tab.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, startApp, waitFor } from './harness.mjs';
import { routeState, stateDoc } from './fixtures.mjs';

const NOT_RUNNING = 'The scanner app is not running. Open it again from your Applications or Start menu.';
const NO_NETWORK = { level: 'bad', text: 'This computer has no active network connection.',
  fix: 'Plug in the network cable or join the Wi-Fi network the devices are on, then scan again.' };

describe('alerts', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });
  // Runs `fn` with a program of its own and a page; ends both.
  async function withApp(fn) {
    const app = await startApp();
    const page = await browser.context.newPage();
    try { await fn(app, page); } finally {
      await page.close();
      await app.stop();
    }
  }
  const banner = page => page.locator('#down [role="alert"]');
  // The controls that need the program, and whether each is disabled.
  const actions = page => page.evaluate(() => ['#scan', '#deep', '#upd', '#checkform button', '#dcheck', '#dattach button[type="submit"]', '#dnote']
    .map(s => document.querySelector(s)).filter(Boolean).map(e => (e.id || e.textContent) + ':' + e.disabled));

  test('a program that ends leaves a banner over the list, a greyed list and no actions', () => withApp(async (app, page) => {
    await page.goto(app.url);
    // The start-up scan has ended (its buttons are back).
    await waitFor(async () => /last scan/.test(await page.textContent('#status')), 'the start-up scan', 20000);
    assert.equal(await banner(page).count(), 0);
    assert.deepEqual(await actions(page), ['scan:false', 'deep:false', 'upd:false', 'Check:false']);
    await app.stop();
    await banner(page).waitFor({ timeout: 8000 });
    assert.equal(await banner(page).textContent(), NOT_RUNNING);
    assert.equal(await page.textContent('#status'), NOT_RUNNING);
    assert.deepEqual(await actions(page), ['scan:true', 'deep:true', 'upd:true', 'Check:true']);
    assert.equal(await page.$eval('#tbl', e => getComputedStyle(e).filter), 'grayscale(1)');
    // The banner stands above the list, in view.
    const [b, list] = await Promise.all([banner(page).boundingBox(), page.locator('#tbl').boundingBox()]);
    assert.ok(b.y + b.height <= list.y && b.y < 900, `banner ${JSON.stringify(b)} list ${JSON.stringify(list)}`);
  }));

  test('the next answer takes the banner away and gives the actions back, in the dialog too', () => withApp(async (app, page) => {
    const box = await routeState(page, stateDoc());
    await page.goto(app.url);
    await page.locator('#rows .tr').first().waitFor();
    await page.locator('#rows .tr[data-ip="198.18.0.21"]').click();
    const fail = { on: true };
    await page.route('**/api/state', route => fail.on ? route.abort() : route.fallback());
    await page.evaluate(() => poll());
    await banner(page).waitFor();
    assert.deepEqual(await actions(page), ['scan:true', 'deep:true', 'upd:true', 'Check:true', 'dcheck:true', 'Attach manual:true', 'dnote:true']);
    fail.on = false;
    box.doc = stateDoc({ scan: { running: true, phase: 'Listening', done: 0, total: 0 } });
    await page.evaluate(() => poll());
    assert.equal(await banner(page).count(), 0);
    assert.equal(await page.textContent('#status'), 'Listening\u2026');
    // A running scan keeps its own buttons off.
    assert.deepEqual(await actions(page), ['scan:true', 'deep:true', 'upd:false', 'Check:false', 'dcheck:false', 'Attach manual:false', 'dnote:false']);
    assert.equal(await page.$eval('#tbl', e => getComputedStyle(e).filter), 'none');
  }));

  test('with no network the list says so with the fix; the Troubleshoot tab counts what needs a look', () => withApp(async (app, page) => {
    const box = await routeState(page, stateDoc({ devices: [], computer: { interfaces: [], findings: [NO_NETWORK] } }));
    await page.goto(app.url);
    await page.locator('#empty .finding').waitFor();
    assert.equal(await page.textContent('#empty'), 'Problem' + NO_NETWORK.text + NO_NETWORK.fix);
    const badge = () => page.textContent('#c-fix');
    assert.equal(await badge(), '1');
    // The network comes back: the usual message, and the count follows the findings.
    box.doc = stateDoc({ devices: [] });   // one "ok", one "warn"
    await page.evaluate(() => poll());
    assert.match(await page.textContent('#empty'), /^No devices found yet/);
    assert.equal(await badge(), '1');
    box.doc.computer.findings = [{ level: 'ok', text: 'Connected to one local network.' }];
    await page.evaluate(() => poll());
    assert.equal(await badge(), '');
    box.doc.computer.findings = [{ level: 'bad', text: 'A' }, { level: 'warn', text: 'B' }, { level: 'other', text: 'C' }];
    await page.evaluate(() => poll());
    assert.equal(await badge(), '2');
    assert.match(await page.getByRole('tab', { name: /Troubleshoot/ }).textContent(), /^Troubleshoot2$/);
    assert.deepEqual(browser.errors, []);
  }));
});
