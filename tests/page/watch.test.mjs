// Watching the network on the page: the Watch switch and the requests it
// makes, the rows of gone and new devices, the summary above the table with
// its filters, and the count of gone devices in the title. The state answer
// is a fixture, and so is POST /api/watch: it records each request and sets
// the fixture's watch block as the program does.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, startApp, waitFor } from './harness.mjs';
import { localStamp, routeState, stateDoc, WATCH_BEGAN, watching } from './fixtures.mjs';

const MIN = 60000;
const TITLE = 'Vantiro · Tarnwick';

describe('watching the network', () => {
  let app, browser, page, box, asked;
  before(async () => { app = await startApp(); browser = await launch(); });
  after(async () => { await browser.close(); await app.stop(); });

  // Opens the page on `doc`. POST /api/watch answers box.answer when it is
  // set, else as the program would.
  async function open(doc, viewport = { width: 1280, height: 900 }) {
    if (page) await page.close();
    page = await browser.context.newPage();
    await page.setViewportSize(viewport);
    box = await routeState(page, doc);
    box.answer = null;
    asked = [];
    await page.route('**/api/watch*', route => {
      const r = route.request(), every = new URL(r.url()).searchParams.get('every');
      asked.push({ method: r.method(), every, token: r.headers()['x-token'], body: r.postData() });
      if (box.answer) return route.fulfill(box.answer);
      const now = Date.now();
      box.doc.watch = +every ? { every: +every, next: localStamp(now + every * 1000, true), since: localStamp(now, true) }
        : { every: 0, since: (box.doc.watch || {}).since };
      return route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}\n' });
    });
    await page.goto(app.url);
    await page.locator('#rows .tr').first().waitFor();
  }
  const poll = () => page.evaluate(() => poll());
  const ips = () => page.$$eval('#rows .tr:not([hidden])', rows => rows.map(r => r.dataset.ip));
  // Each row's status cell, by address.
  const statuses = () => page.$$eval('#rows .tr', rows => Object.fromEntries(rows.map(r => [r.dataset.ip, r.querySelector('[role="gridcell"]:nth-child(2)').textContent])));
  // Local HH:MM of a moment, as the browser's own clock format writes it.
  const clock = ms => page.evaluate(t => new Date(t).toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }), ms);
  // The summary as it reads: its parts shown, and which is pressed (*).
  const summary = () => page.$$eval('#presence > :not([hidden])', es => es.map(e => e.textContent + (e.getAttribute('aria-pressed') === 'true' ? '*' : '')).join(' '));

  test('the switch asks the program to watch at the chosen interval, to change it and to stop, and shows what the program does', async () => {
    await open(stateDoc());
    await page.evaluate(() => localStorage.removeItem('tarn-watch'));
    await page.reload();
    const sw = page.getByRole('switch', { name: 'Watch', exact: true }), every = page.getByRole('combobox', { name: 'Watch interval' });
    const shown = async () => [await sw.getAttribute('aria-checked'), await every.inputValue()];
    // The nth request answered and taken in by the page, then a poll.
    const answered = async n => {
      await waitFor(() => asked.length === n, `request ${n}`);
      await waitFor(() => page.evaluate(() => view.watchAsk === null), `the answer to request ${n}`);
      await poll();
    };
    assert.deepEqual(await shown(), ['false', '30']);
    assert.deepEqual(await every.locator('option').allTextContents(), ['15 s', '30 s', '1 min', '2 min', '5 min', '10 min']);
    // On, a new interval while on, off: each a POST with the token and no body.
    await sw.click();
    await answered(1);
    assert.deepEqual(await shown(), ['true', '30']);
    await every.selectOption({ label: '2 min' });
    await answered(2);
    assert.deepEqual(await shown(), ['true', '120']);
    await sw.click();
    await answered(3);
    assert.deepEqual(await shown(), ['false', '120']);
    assert.deepEqual(asked, ['30', '120', '0'].map(e => ({ method: 'POST', every: e, token: app.token, body: null })));
    // The interval is kept across a reload; chosen while off, it asks nothing.
    await page.reload();
    assert.deepEqual(await shown(), ['false', '120']);
    await every.selectOption({ label: '15 s' });
    await poll();
    assert.equal(asked.length, 3);
    assert.equal(await page.evaluate(() => localStorage.getItem('tarn-watch')), '15');
    // What the program does, whoever asked: another page's watch, one at an
    // interval the choices lack, none, no block at all.
    for (const [watch, want] of [[{ every: 300, since: localStamp(Date.now()) }, ['true', '300']], [{ every: 45 }, ['true', '45']],
      [{ every: 0 }, ['false', '15']], [undefined, ['false', '15']], [{ every: '60' }, ['true', '60']], [{ every: -5 }, ['false', '15']]]) {
      box.doc.watch = watch;
      await poll();
      assert.deepEqual(await shown(), want, JSON.stringify(watch));
      if (watch && watch.every === 45) assert.equal(await every.locator('option:checked').textContent(), '45 s');
    }
    assert.equal(await every.locator('option').count(), 6);
    // A refusal shows in the status line, past the next poll; the switch shows what the program does.
    box.answer = { status: 400, contentType: 'text/plain; charset=utf-8', body: 'every must be from 15 to 3600 seconds\n' };
    await sw.click();
    await answered(4);
    assert.equal(asked[3].every, '15');
    assert.equal(await page.textContent('#status'), 'Could not start the watch: every must be from 15 to 3600 seconds');
    assert.deepEqual(await shown(), ['false', '15']);
    box.answer = null;
    await sw.click();   // an answer that works takes the message away
    await answered(5);
    assert.match(await page.textContent('#status'), /^Found 7 devices · last scan /);
    // While the program does not answer, neither the switch nor the interval can be used.
    const disabled = () => Promise.all([sw.isDisabled(), every.isDisabled()]);
    assert.deepEqual(await disabled(), [false, false]);
    box.raw = 'not json';
    await poll();
    assert.deepEqual(await disabled(), [true, true]);
    box.raw = null;
    await poll();
    assert.deepEqual(await disabled(), [false, false]);
    assert.deepEqual(browser.errors, []);
  });

  test('a gone device keeps its row, muted, saying since when; New marks a device first seen since the watch began, for ten minutes', async () => {
    const now = Date.now();
    await open(watching(stateDoc(), { now, gone: { '198.18.0.21': 5, '198.18.0.9': 1 },
      firstSeen: { '198.18.0.100': 2, '198.18.0.4': 8, '198.18.0.9': 3, '198.18.0.250': 12, '198.18.0.3': WATCH_BEGAN + 1 } }));
    const [five, one] = [await clock(now - 5 * MIN), await clock(now - MIN)];
    const present = { '198.18.0.3': '', '198.18.0.10': '', '198.18.0.250': '' };
    assert.deepEqual(await statuses(), { ...present, '198.18.0.4': 'New', '198.18.0.9': 'Gone since ' + one, '198.18.0.21': 'Gone since ' + five, '198.18.0.100': 'New' });
    assert.equal(await page.getByRole('columnheader', { name: 'Status' }).isVisible(), true);
    // Muted, and the words are in the row's text, so its name says it.
    const colour = ip => page.$eval(`#rows .tr[data-ip="${ip}"] a.name`, e => getComputedStyle(e).color);
    assert.deepEqual([await colour('198.18.0.21'), await colour('198.18.0.100')], ['rgb(152, 163, 182)', 'rgb(233, 237, 244)']);
    assert.equal(await page.getByRole('row', { name: new RegExp(`^Stage Left NDI .*ndi-box-21 Gone since ${five} 198\\.18\\.0\\.21 `) }).count(), 1);
    assert.equal(await page.getByRole('row', { name: /^Dante Stagebox .*New 198\.18\.0\.100 / }).count(), 1);
    // A New row is still one dense line.
    const h = (await page.locator('#rows .tr[data-ip="198.18.0.100"]').boundingBox()).height;
    assert.ok(h >= 32 && h <= 38, 'row height ' + h);
    // The device's dialog says it too.
    await page.locator('#rows .tr[data-ip="198.18.0.21"] a.name').click();
    assert.equal(await page.textContent('#dtags'), 'NDI Camera Gone since ' + five);
    await page.keyboard.press('Escape');
    // Two and a half minutes on, with the same answer, the device first seen
    // eight minutes ago is new no more.
    await page.evaluate(() => { const real = Date.now; Date.now = () => real() + 150000; });
    await poll();
    assert.deepEqual(await statuses(), { ...present, '198.18.0.4': '', '198.18.0.9': 'Gone since ' + one, '198.18.0.21': 'Gone since ' + five, '198.18.0.100': 'New' });
    // Without the time the watch began, nothing is new; a device seen again is present.
    box.doc.watch = { every: 0 };
    delete box.doc.devices[0].goneSince;   // 198.18.0.21
    await poll();
    assert.deepEqual(await statuses(), { ...present, '198.18.0.4': '', '198.18.0.9': 'Gone since ' + one, '198.18.0.21': '', '198.18.0.100': '' });
    assert.equal(await colour('198.18.0.21'), 'rgb(233, 237, 244)');
    // An odd goneSince still says gone; with nobody gone or new the column takes no room.
    box.doc.devices[4].goneSince = 5;   // 198.18.0.9
    await poll();
    assert.equal((await statuses())['198.18.0.9'], 'Gone');
    delete box.doc.devices[4].goneSince;
    await poll();
    assert.equal(await page.getByRole('columnheader', { name: 'Status' }).isVisible(), false);
    assert.equal(await page.locator('#rows .tr [role="gridcell"]:nth-child(2)').first().isVisible(), false);
    assert.deepEqual(browser.errors, []);
  });

  test('at 420 px a row\'s status stands on a line of its own under its cells, whole', async () => {
    await open(watching(stateDoc(), { gone: { '198.18.0.21': 5 }, firstSeen: { '198.18.0.100': 2 } }), { width: 420, height: 800 });
    const place = ip => page.$eval(`#rows .tr[data-ip="${ip}"]`, r => {
      const [name, status, inner, row] = [r.children[0], r.children[1], r.children[1].firstElementChild, r].map(e => e.getBoundingClientRect());
      return { below: status.top >= name.bottom - 0.5, inside: status.left >= row.left && inner.right <= row.right && status.bottom <= row.bottom + 0.5,
        oneLine: inner.height < 24 };
    });
    for (const ip of ['198.18.0.21', '198.18.0.100']) assert.deepEqual(await place(ip), { below: true, inside: true, oneLine: true }, ip);
    assert.equal(await page.locator('#rows .tr[data-ip="198.18.0.3"] [role="gridcell"]:nth-child(2)').isVisible(), false);
    assert.equal(await page.getByRole('columnheader', { name: 'Status' }).isVisible(), false);
  });

  test('the summary counts gone and new devices; each part filters the list along with the chips and the search; the title counts the gone', async () => {
    const now = Date.now();
    await open(watching(stateDoc(), { now, gone: { '198.18.0.21': 5, '198.18.0.9': 1 }, firstSeen: { '198.18.0.100': 2 } }));
    const since = await clock(now - WATCH_BEGAN * MIN);
    const part = name => page.locator('#presence').getByRole('button', { name, exact: true });
    assert.equal(await summary(), `2 gone · 1 new since ${since}`);
    assert.equal(await page.title(), '(2) ' + TITLE);
    await part('2 gone').click();
    assert.equal(await summary(), `2 gone* · 1 new since ${since}`);
    assert.deepEqual(await ips(), ['198.18.0.9', '198.18.0.21']);
    await page.getByRole('button', { name: /^Printer/ }).click();
    assert.deepEqual(await ips(), ['198.18.0.9']);
    await page.getByRole('button', { name: /^All/ }).click();
    await page.fill('#q', 'stage');
    assert.deepEqual(await ips(), ['198.18.0.21']);
    await part(`1 new since ${since}`).click();   // one filter at a time
    assert.equal(await summary(), `2 gone · 1 new since ${since}*`);
    assert.deepEqual(await ips(), ['198.18.0.100']);
    // The export lists what the table does, with the first sighting as the program wrote it.
    const dante = box.doc.devices[2];
    assert.equal((await page.evaluate(() => csvText())).split('\r\n')[1],
      `Dante Stagebox,198.18.0.100,,,Dante,Acme,X1,Bonjour,,http://198.18.0.100/,,${dante.firstSeen},`);
    await part(`1 new since ${since}`).click();
    assert.deepEqual(await ips(), ['198.18.0.21', '198.18.0.100']);
    await page.fill('#q', '');
    // Devices come back: the counts and the title follow. A part whose filter
    // is on stays at 0 until it is let go.
    await part('2 gone').click();
    delete box.doc.devices[0].goneSince;
    await poll();
    assert.equal(await summary(), `1 gone* · 1 new since ${since}`);
    assert.equal(await page.title(), '(1) ' + TITLE);
    delete box.doc.devices[4].goneSince;
    await poll();
    assert.equal(await summary(), `0 gone* · 1 new since ${since}`);
    assert.equal(await page.title(), TITLE);
    assert.deepEqual(await ips(), []);
    assert.equal(await page.textContent('#empty'), 'Nothing matches that filter.');
    await part('0 gone').click();
    assert.equal(await summary(), `1 new since ${since}`);
    assert.equal((await ips()).length, 7);
    delete box.doc.watch.since;
    await poll();
    assert.equal(await summary(), '');
    assert.equal(await page.$eval('#presence', e => e.getBoundingClientRect().height), 0);
    assert.deepEqual(browser.errors, []);
  });

  test('the summary is a polite live region that changes only when the counts do', async () => {
    const now = Date.now();
    await open(watching(stateDoc(), { now, gone: { '198.18.0.21': 5 } }));
    const region = page.locator('#presence');
    assert.deepEqual(await region.evaluate(e => [e.getAttribute('aria-live'), e.getAttribute('aria-atomic'), getComputedStyle(e).display]),
      ['polite', 'true', 'flex']);
    await page.evaluate(() => {
      window.changes = [];
      new MutationObserver(ms => window.changes.push(...ms.map(m => m.type))).observe(document.getElementById('presence'),
        { subtree: true, childList: true, characterData: true, attributes: true });
    });
    // Polls that bring new sightings, a new next tick or nothing new say nothing.
    for (const d of box.doc.devices) d.seen = localStamp(now + 1000);
    box.doc.watch.next = localStamp(now + 50000, true);
    await poll();
    await poll();
    assert.deepEqual(await page.evaluate(() => window.changes), []);
    box.doc.devices[2].goneSince = localStamp(now);
    await poll();
    assert.ok((await page.evaluate(() => window.changes)).length > 0);
    assert.equal(await summary(), '2 gone');
    // Before any device is gone or new, the region is there, empty.
    box.doc = stateDoc();
    await poll();
    assert.equal(await summary(), '');
    assert.equal(await region.evaluate(e => getComputedStyle(e).display), 'flex');
  });
});
