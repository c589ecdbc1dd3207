// The device list: chips, search, sorting, CSV export, status line, and
// device texts shown as text. The state document is a fixture; everything
// else goes to the real program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, beforeEach, describe, test } from 'node:test';
import { launch, startApp, waitFor } from './harness.mjs';
import { routeState, stateDoc } from './fixtures.mjs';

// Names a hostile device can give itself: a clipboard write, formulas behind
// white space and line ends, controls, C1 controls and bidirectional controls.
const HOSTILE = ['\x1b]52;c;cHduZWQ=\x07Cam', '\t=1+2*3', 'Cam\r=1+2*3', 'two\r\nlines', '\r-2+3', '\x1b=1',
  'a\x85b\x9b31m', 'abc\u202egpj.exe', '\u202a\u2066 \u2028@SUM(A1)\u2069', 'nul\x00del\x7f'];
const NOT_RUNNING = 'The scanner app is not running. Open it again from your Applications or Start menu.';

describe('device list', () => {
  let app, browser, page, box;
  before(async () => { app = await startApp(); browser = await launch(); });
  after(async () => { await browser.close(); await app.stop(); });
  beforeEach(async () => {
    if (page) await page.close();
    page = await browser.context.newPage();
    box = await routeState(page, stateDoc());
    await page.goto(app.url);
    await page.locator('#rows .tr').first().waitFor();
  });
  // The bold name, without the tag and host line that may follow it.
  const nameOf = ip => page.$eval(`#rows .tr[data-ip="${ip}"] .nm`, e => e.firstChild.textContent);
  const ips = () => page.$$eval('#rows .tr:not([hidden])', rows => rows.map(r => r.dataset.ip));
  const chips = () => page.$$eval('#chips .chip', cs => cs.map(c => c.textContent + (c.getAttribute('aria-pressed') === 'true' ? '*' : '')));
  const poll = () => page.evaluate(() => poll());

  test('rows come in address order with their cells, and markup in names stays text', async () => {
    assert.deepEqual(await ips(), ['198.18.0.3', '198.18.0.4', '198.18.0.9', '198.18.0.10', '198.18.0.21', '198.18.0.100', '198.18.0.250']);
    const markup = await nameOf('198.18.0.9');
    assert.equal(markup, '<img src=x onerror="window.pwned=1">&amp; "Q" \'s');
    assert.equal(await page.locator('#rows img').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    const cells = async ip => page.$$eval(`#rows .tr[data-ip="${ip}"] > div`, tds => tds.map(td => td.innerText.trim()));
    assert.deepEqual(await cells('198.18.0.21'), ['Stage Left NDI\nndi-box-21', '', '198.18.0.21\naa:bb:cc:00:00:21', 'NDI Camera', 'Birddog · P200', 'Bonjour, ONVIF', '']);
    assert.deepEqual(await cells('198.18.0.4'), ['198.18.0.4', '', '198.18.0.4', 'Other', 'Unknown', '', '']);
    assert.equal(await page.locator('#rows .tr[data-ip="198.18.0.10"] .tag.self').textContent(), 'This computer');
    assert.equal(await page.$eval('#rows .tr[data-ip="198.18.0.21"] .nm', e => getComputedStyle(e).fontWeight), '700');
    assert.equal(await page.locator('#rows .tr[data-ip="198.18.0.21"] .tag.self').count(), 0);
    assert.equal(await page.textContent('#c-dev'), '7');
    assert.equal(await page.getByRole('columnheader', { name: 'Address' }).getAttribute('aria-sort'), 'ascending');
    assert.deepEqual(browser.errors, []);
  });

  test('kind chips count every device under each kind and filter the table', async () => {
    assert.deepEqual(await chips(), ['All7*', 'NDI1', 'Dante1', 'Camera1', 'Printer1', 'Computer1', 'Network1', 'Other2']);
    await page.getByRole('button', { name: /^Camera/ }).click();
    assert.deepEqual(await ips(), ['198.18.0.21']);
    assert.equal((await chips()).find(c => c.startsWith('Camera')), 'Camera1*');
    await page.getByRole('button', { name: /^Other/ }).click();
    assert.deepEqual(await ips(), ['198.18.0.3', '198.18.0.4']);
    // The last camera goes away: its chip is gone, the filter stays.
    await page.getByRole('button', { name: /^Camera/ }).click();
    box.doc = stateDoc();
    box.doc.devices[0].kinds = ['NDI'];
    await poll();
    assert.equal((await chips()).some(c => c.startsWith('Camera')), false);
    assert.deepEqual(await ips(), []);
    assert.equal(await page.textContent('#empty'), 'Nothing matches that filter.');
    assert.equal(await page.textContent('#c-dev'), '7');
  });

  test('search matches names, addresses, makers, kinds and service names without case', async () => {
    const search = async q => { await page.fill('#q', q); return ips(); };
    assert.deepEqual(await search('  STAGE '), ['198.18.0.21', '198.18.0.100']);
    assert.deepEqual(await search('aa:bb:cc'), ['198.18.0.21']);
    assert.deepEqual(await search('cam 1'), ['198.18.0.21']);   // service name
    assert.deepEqual(await search('netgear'), ['198.18.0.250']);
    assert.deepEqual(await search('other'), ['198.18.0.3', '198.18.0.4']);
    assert.deepEqual(await search('0.10'), ['198.18.0.10', '198.18.0.100']);
    assert.deepEqual(await search('no such thing'), []);
    assert.equal(await page.textContent('#empty'), 'Nothing matches that filter.');
    assert.equal((await search('')).length, 7);
  });

  test('sorting: a new header ascends, the same header reverses, then ascends again; unnamed devices first by address', async () => {
    const head = name => page.getByRole('columnheader', { name });
    await head('Name').click();
    assert.deepEqual(await ips(), ['198.18.0.3', '198.18.0.4', '198.18.0.9', '198.18.0.100', '198.18.0.21', '198.18.0.10', '198.18.0.250']);
    assert.equal(await head('Name').getAttribute('aria-sort'), 'ascending');
    assert.equal(await head('Address').getAttribute('aria-sort'), null);
    await head('Name').click();
    // Descending; devices with equal keys still go by address.
    assert.deepEqual(await ips(), ['198.18.0.250', '198.18.0.10', '198.18.0.21', '198.18.0.100', '198.18.0.9', '198.18.0.3', '198.18.0.4']);
    assert.equal(await head('Name').getAttribute('aria-sort'), 'descending');
    await head('Name').click();
    assert.equal(await head('Name').getAttribute('aria-sort'), 'ascending');
    assert.deepEqual((await ips()).slice(0, 2), ['198.18.0.3', '198.18.0.4']);
    await head('Maker / model').click();   // case kept: "-2+3=SUM" < "Acme" < "Birddog" < "Netgear"
    assert.deepEqual(await ips(), ['198.18.0.3', '198.18.0.4', '198.18.0.10', '198.18.0.9', '198.18.0.100', '198.18.0.21', '198.18.0.250']);
    await head('Type').click();
    assert.deepEqual(await ips(), ['198.18.0.10', '198.18.0.100', '198.18.0.21', '198.18.0.250', '198.18.0.3', '198.18.0.4', '198.18.0.9']);
    await head('Found by').click();
    assert.deepEqual(await ips(), ['198.18.0.3', '198.18.0.4', '198.18.0.10', '198.18.0.100', '198.18.0.21', '198.18.0.250', '198.18.0.9']);
  });

  test('CSV export downloads exactly the visible rows in table order', async () => {
    await page.getByRole('columnheader', { name: 'Name' }).click();
    await page.getByRole('columnheader', { name: 'Name' }).click();   // descending
    await page.fill('#q', '198.18.0.');
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export CSV' }).click()]);
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(download.suggestedFilename(), `devices-${today}.csv`);
    const bytes = fs.readFileSync(await download.path());
    const expected = '\ufeff' + [
      'Name,IP,MAC,Host,Type,Maker,Model,Found by,Open ports,Web page,Manuals,First seen,Gone since',
      '"Zed, ""the"" switch",198.18.0.250,\'@mac,,Network,Netgear,,Port scan,80 443,,,,',
      'this-laptop,198.18.0.10,,this-laptop,Computer,,,Bonjour,,,,,',
      'Stage Left NDI,198.18.0.21,aa:bb:cc:00:00:21,ndi-box-21,NDI Camera,Birddog,P200,Bonjour ONVIF,80 554 5960,http://198.18.0.21/,,,',
      'Dante Stagebox,198.18.0.100,,,Dante,Acme,X1,Bonjour,,http://198.18.0.100/,,,',
      '"<img src=x onerror=""window.pwned=1"">&amp; ""Q"" \'s",198.18.0.9,,,Printer,\'-2+3,\'=SUM(A1),UPnP,,,,,',
      ',198.18.0.3,,,Other,,,,,,,,',
      ',198.18.0.4,,,Other,,,,,,,,',
    ].join('\r\n');
    assert.equal(bytes.toString('utf8'), expected);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    assert.equal(bytes.at(-1), 0x2c);   // no line break after the last row
    // Filter and search apply.
    await page.getByRole('button', { name: /^Camera/ }).click();
    const [second] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export CSV' }).click()]);
    const lines = fs.readFileSync(await second.path(), 'utf8').split('\r\n');
    assert.deepEqual(lines.map(l => l.split(',')[1]), ['IP', '198.18.0.21']);
    await page.fill('#q', 'no match');
    assert.equal(await page.evaluate(() => csvText()), 'Name,IP,MAC,Host,Type,Maker,Model,Found by,Open ports,Web page,Manuals,First seen,Gone since');
  });

  test("the program's CSV writer (vantiro -list -csv) and the page's export agree byte for byte", async () => {
    box.doc = stateDoc();
    box.doc.devices.push({ ip: '198.18.0.30', name: 'ʕ•ᴥ•ʔ, \u202e "evil"\n', mac: 12, host: ['x'], kinds: ['Robot', 7],
      via: [null, 'UPnP'], ports: ['80', 443], links: [{ url: '+http://x/' }], maker: ' acme ', model: 'x1\ufeff',
      firstSeen: '2026-12-16T21:05:03.25+01:00', goneSince: '2026-12-16T21:40:00.123456789-05:30' },
    { ip: '198.18.0.31', name: 'x'.repeat(3000), kinds: 'NDI', links: 'http://y/', model: 'X1', maker: 'Zeta', firstSeen: 17.5, goneSince: null },
    ...HOSTILE.map((name, i) => ({ ip: `198.18.0.${40 + i}`, name, host: name, model: name, kinds: [name], firstSeen: name, goneSince: [name] })));
    await poll();
    const manuals = [
      { id: '0000000000000001', title: 'X1 guide', scope: 'model', maker: 'ACME', model: 'X1', added: '2026-12-01' },
      { id: '0000000000000002', title: '=cam, "manual"', scope: 'device', device: 'aa:bb:cc:00:00:21', added: '2026-12-01' },
      { id: '0000000000000003', title: 'Spare; unit', scope: 'device', device: '198.18.0.3', added: '2026-12-01' },
      { id: '0000000000000004', title: 'Any maker', scope: 'model', model: ' x1 ', added: '2026-12-01' },
      { id: '0000000000000005', title: 'By number', scope: 'device', device: '12', added: '2026-12-01' },
    ];
    const body = JSON.stringify({ folder: '/f', library: { manuals, notes: {} } });
    await page.route('**/api/library', r => r.fulfill({ status: 200, contentType: 'application/json', body }));
    await page.evaluate(() => loadLib());
    await page.unroute('**/api/library');
    for (const sort of [null, 'Name']) {
      if (sort) await page.getByRole('columnheader', { name: sort }).click();
      const pageCSV = '\ufeff' + await page.evaluate(() => csvText());
      const input = JSON.stringify({ devices: await page.evaluate(() => visible()), manuals });
      const written = execFileSync(process.env.VANTIRO_CSV_EXPORT, { input }).toString('utf8');
      assert.equal(written, pageCSV);
      assert.ok(pageCSV.includes('X1 guide; Any maker'), pageCSV);
      assert.ok(pageCSV.includes('"\'=cam, ""manual"""'), pageCSV);
      assert.ok(pageCSV.includes("'\t=1+2*3,198.18.0.41,,'\t=1+2*3,'\t=1+2*3,,'\t=1+2*3,,,,,'\t=1+2*3,\r\n"), pageCSV);
      assert.ok(pageCSV.includes(',2026-12-16T21:05:03.25+01:00,2026-12-16T21:40:00.123456789-05:30'), pageCSV);
      assert.ok(pageCSV.includes(',Zeta,X1,,,,Any maker,17.5,\r\n'), pageCSV);
    }
    assert.deepEqual(browser.errors, []);
  });

  test('the vendor of a hardware address shows where no maker is known, marked, is searched, and is the CSV\'s maker there', async () => {
    box.doc = stateDoc();
    box.doc.devices[0].vendor = 'Intel Corporate';                         // a maker from discovery wins
    Object.assign(box.doc.devices[1], { mac: '00:1b:21:12:34:56', vendor: 'Intel Corporate' });
    Object.assign(box.doc.devices[6], { vendor: '<b>Bold & Co</b>', model: 'Z9' });
    await poll();
    const makerCell = ip => page.locator(`#rows .tr[data-ip="${ip}"] .c-maker`);
    assert.equal(await makerCell('198.18.0.21').textContent(), 'Birddog · P200');
    assert.equal(await makerCell('198.18.0.21').locator('.hw').count(), 0);
    assert.equal(await makerCell('198.18.0.3').textContent(), 'Intel Corporate');
    assert.equal(await makerCell('198.18.0.3').locator('.hw').getAttribute('title'), 'From the hardware address');
    assert.equal(await makerCell('198.18.0.4').textContent(), '<b>Bold & Co</b> · Z9');
    assert.equal(await makerCell('198.18.0.4').locator('b').count(), 0);
    assert.equal(await makerCell('198.18.0.9').locator('.hw').count(), 0);   // no vendor: as before
    await page.fill('#q', 'intel corp');
    assert.deepEqual(await ips(), ['198.18.0.3', '198.18.0.21']);
    await page.fill('#q', 'bold &');
    assert.deepEqual(await ips(), ['198.18.0.4']);
    // The CSV's maker is the one the table shows: the vendor where discovery found none.
    await page.fill('#q', 'intel');
    assert.equal(await page.evaluate(() => csvText()), [
      'Name,IP,MAC,Host,Type,Maker,Model,Found by,Open ports,Web page,Manuals,First seen,Gone since',
      ',198.18.0.3,00:1b:21:12:34:56,,Other,Intel Corporate,,,,,,,',
      'Stage Left NDI,198.18.0.21,aa:bb:cc:00:00:21,ndi-box-21,NDI Camera,Birddog,P200,Bonjour ONVIF,80 554 5960,http://198.18.0.21/,,,',
    ].join('\r\n'));
    // A row is made anew when only its vendor changes.
    await page.fill('#q', '');
    box.doc.devices[1].vendor = 'Other Org';
    await poll();
    assert.equal(await makerCell('198.18.0.3').textContent(), 'Other Org');
    assert.deepEqual(browser.errors, []);
  });

  test('CSV cells carry no controls, keep their row whole and guard formulas behind white space', async () => {
    const R = '\ufffd';
    const cells = [   // the cell of each name of HOSTILE
      R + ']52;c;cHduZWQ=' + R + 'Cam',
      "'\t=1+2*3",
      '"Cam\r=1+2*3"',
      '"two\r\nlines"',
      '"\'\r-2+3"',
      "'" + R + '=1',
      'a' + R + 'b' + R + '31m',
      'abc' + R + 'gpj.exe',
      "'" + R + R + ' \u2028@SUM(A1)' + R,
      'nul' + R + 'del' + R,
    ];
    box.doc = stateDoc({ devices: HOSTILE.map((name, i) => ({ ip: `198.18.1.${10 + i}`, maker: name, kinds: null, via: null })) });
    await poll();
    const csv = await page.evaluate(() => csvText());
    assert.equal(csv.split('\n').length, 12, 'line feeds only where rows end or a quoted value holds one');
    assert.doesNotMatch(csv, /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]/);
    const rows = csv.split('\r\n').slice(1);
    const twoLines = rows.findIndex(r => r.startsWith(',198.18.1.13,'));   // the one CR LF inside a value
    rows.splice(twoLines, 2, rows[twoLines] + '\r\n' + rows[twoLines + 1]);
    assert.deepEqual(rows, cells.map((cell, i) => `,198.18.1.${10 + i},,,Other,${cell},,,,,,,`));
  });

  test('status line and progress follow the scan block', async () => {
    const status = () => page.textContent('#status');
    box.doc = stateDoc({ scan: { running: true, phase: 'Listening for devices', done: 0, total: 0, finished: '2026-12-16T20:15:30Z' } });
    await poll();
    assert.equal(await status(), 'Listening for devices…');
    assert.equal(await page.isHidden('#prog'), true);
    assert.equal(await page.isDisabled('#scan'), true);
    assert.equal(await page.isDisabled('#deep'), true);
    assert.equal(await page.isVisible('#stop'), true);
    box.doc = stateDoc({ scan: { running: true, phase: 'Checking every address', done: 257, total: 1022 } });
    await poll();
    assert.equal(await status(), 'Checking every address… 25%');
    assert.equal(await page.isVisible('#prog'), true);
    assert.equal(await page.evaluate(() => document.getElementById('fill').style.width), '25.1%');
    box.doc = stateDoc({ scan: { running: true, phase: '', done: 0, total: 0 } });
    await poll();
    assert.equal(await status(), 'Scanning…');
    box.doc = stateDoc({ devices: [{ ip: '198.18.0.5', kinds: null, via: null }], scan: { running: false, phase: '', done: 5, total: 5, finished: '2026-12-16T20:15:30+00:00' } });
    await poll();
    const time = await page.evaluate(() => new Date('2026-12-16T20:15:30+00:00').toLocaleTimeString());
    assert.equal(await status(), 'Found 1 device · last scan ' + time);
    assert.equal(await page.isHidden('#prog'), true);
    const why = 'Stopped early: too many files are open to check more addresses (raise the open-file limit)';
    box.doc = stateDoc({ devices: [{ ip: '198.18.0.5', kinds: null, via: null }], scan: { running: false, phase: why, done: 3, total: 5, finished: '2026-12-16T20:15:30+00:00' } });
    await poll();
    assert.equal(await status(), 'Found 1 device · last scan ' + time + ' · ' + why, 'a deep scan that stopped early says why');
    assert.equal(await page.isHidden('#prog'), true);
    assert.equal(await page.isHidden('#stop'), true);
    assert.equal(await page.isEnabled('#scan'), true);
    box.doc = stateDoc({ devices: [], scan: { running: false, phase: '', done: 0, total: 0 } });
    await poll();
    assert.equal(await status(), '');
    assert.equal(await page.textContent('#c-dev'), '');
    assert.equal(await page.textContent('#empty'), 'No devices found yet. Try Deep scan, or see Troubleshoot for why devices can be hidden.');
    await page.getByRole('link', { name: 'Troubleshoot' }).click();
    assert.equal(await page.isVisible('#p-fix'), true);
    assert.equal(await page.getByRole('tab', { name: 'Troubleshoot' }).getAttribute('aria-selected'), 'true');
    assert.equal(page.url(), app.base + '/');
    box.doc = stateDoc({ devices: [], scan: { running: true, phase: 'Listening for devices', done: 0, total: 0 } });
    await poll();
    assert.equal(await page.textContent('#empty'), 'Looking for devices…');
  });

  test('an answer that is not JSON, or not an object, shows the not-running message; the next good one replaces it', async () => {
    for (const raw of ['<html>oops</html>', '[1,2]', 'null']) {
      box.raw = raw;
      await poll();
      assert.equal(await page.textContent('#status'), NOT_RUNNING, raw);
      assert.equal((await ips()).length, 7, 'the table is left as it was');
    }
    box.raw = null;
    await poll();
    assert.match(await page.textContent('#status'), /^Found 7 devices · last scan /);
  });

  test('odd values everywhere still draw', async () => {
    box.doc = { devices: [null, 5, 'x', { ip: '198.18.2.1', name: null, kinds: [null, 'NDI'], via: 'Bonjour', ports: {}, links: [null, { url: 5 }],
      services: [null, { name: null, txt: null }], mac: 12, host: ['x'] }, { ip: '198.18.2.2', name: 'ʕ•ᴥ•ʔ \u202e evil \u0000', kinds: ['Robot'] },
      { ip: '198.18.2.3', name: 'x'.repeat(5000) }], scan: null, computer: 7 };
    await poll();
    assert.deepEqual(await ips(), ['198.18.2.1', '198.18.2.2', '198.18.2.3']);
    assert.deepEqual(await chips(), ['All3*', 'NDI1', 'Other1']);   // "Robot" is counted but has no chip
    await page.getByRole('row', { name: /198\.18\.2\.1/ }).first().click();
    assert.equal(await page.isVisible('#dlg'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => csvText().split('\r\n').length), 4);
    // Library answers with null lists, or odd entries, leave an empty library.
    for (const body of ['{"folder":null,"library":{"manuals":null,"notes":null}}', '{"library":null}',
      '{"folder":"/f","library":{"manuals":[null,7,{"id":5,"title":null,"scope":null,"size":"x"}],"notes":[1]}}']) {
      await page.route('**/api/library', r => r.fulfill({ status: 200, contentType: 'application/json', body }));
      await page.evaluate(() => loadLib());
      await page.unroute('**/api/library');
    }
    assert.equal(await page.textContent('#c-man'), '1');
    assert.equal(await page.textContent('#lib-model'), 'None yet. Open a device and attach its manual.');
    assert.equal(await page.locator('#lib-device .manual').count(), 1);
    assert.deepEqual(browser.errors, []);
  });

  test('a poll that changes nothing leaves the table alone', async () => {
    await page.evaluate(() => { window.mutations = 0; new MutationObserver(m => { window.mutations += m.length; }).observe(document.getElementById('rows'), { childList: true, subtree: true }); });
    await poll();
    await poll();
    assert.equal(await page.evaluate(() => window.mutations), 0);
    box.doc = stateDoc({ scan: { running: false, phase: '', done: 1, total: 1, finished: '2026-12-16T21:00:00Z' } });
    await poll();   // only the scan block changed
    assert.equal(await page.evaluate(() => window.mutations), 0);
    box.doc.devices[0].name = 'Renamed';
    await poll();
    assert.ok(await page.evaluate(() => window.mutations) > 0);
    assert.equal(await nameOf('198.18.0.21'), 'Renamed');
  });

  test('a poll that changes one device makes only its row anew; other rows, and the focus, stay', async () => {
    await page.$$eval('#rows .tr', rows => rows.forEach(r => { r.kept = true; }));
    const kept = () => page.$$eval('#rows .tr', rows => rows.filter(r => r.kept).map(r => r.dataset.ip));
    await page.locator('#rows .tr[data-ip="198.18.0.100"]').focus();
    box.doc.devices[2].name = 'Dante Stagebox 2';               // 198.18.0.100
    box.doc.devices[0].seen = '2026-12-16T20:00:09.5+00:00';   // a change no row shows
    await poll();
    assert.deepEqual(await kept(), ['198.18.0.3', '198.18.0.4', '198.18.0.9', '198.18.0.10', '198.18.0.21', '198.18.0.250']);
    assert.equal(await nameOf('198.18.0.100'), 'Dante Stagebox 2');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.ip), '198.18.0.100');
    await page.getByRole('columnheader', { name: 'Name' }).click();   // sorting moves the same rows
    assert.equal((await kept()).length, 6);
  });

  test('the keyboard reaches the sort headers and the rows, with a 2-pixel accent outline', async () => {
    await page.focus('#csv');
    const seen = [];
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      seen.push(await page.evaluate(() => document.activeElement.textContent.slice(0, 20)));
    }
    assert.deepEqual(seen, ['Name', 'Address', 'Type', 'Maker / model', 'Found by', '198.18.0.3198.18.0.3']);
    const ring = await page.evaluate(() => { const s = getComputedStyle(document.activeElement); return [s.outlineStyle, s.outlineWidth, s.outlineColor]; });
    assert.deepEqual(ring, ['solid', '2px', 'rgb(74, 163, 230)']);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');   // sorts by "Found by"
    assert.equal(await page.getByRole('columnheader', { name: 'Found by' }).getAttribute('aria-sort'), 'ascending');
  });

  test('rows open the dialog by click and by Enter', async () => {
    await page.locator('#rows .tr[data-ip="198.18.0.100"]').focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#dlg'), true);
    assert.equal(await page.textContent('#dname'), 'Dante Stagebox');
    await page.getByRole('button', { name: 'Close' }).click();
    assert.equal(await page.isVisible('#dlg'), false);
    // The dialog's close event comes as a task of its own, after the dialog is hidden.
    await page.waitForFunction(() => openIP === null, null, { timeout: 5000 });
    assert.equal(await page.evaluate(() => openIP), null);
  });
});
