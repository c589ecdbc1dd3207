// What the page says about the wire: devices whose address lies in none of
// this computer's networks ("Other range"), two devices answering at one
// address ("Conflict"), the link of each interface and the findings about
// them in the Troubleshoot tab. First the address arithmetic of ranges.js on
// its own, as a table; then the page, with state and check answers as
// fixtures.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';
import { after, before, beforeEach, describe, test } from 'node:test';
import { launch, startApp } from './harness.mjs';
import { routeState, stateDoc } from './fixtures.mjs';

// ranges.js keeps nothing and calls nothing of the page: it runs here alone.
function loadRanges() {
  const context = vm.createContext({});
  vm.runInContext(fs.readFileSync(new URL('../../web/js/ranges.js', import.meta.url), 'utf8'), context);
  return context;
}

describe('address ranges', () => {
  const r = loadRanges();

  test('addresses and networks are read as the program writes them, and nothing else', () => {
    assert.equal(r.ipValue('198.18.0.1'), 198 * 2 ** 24 + 18 * 2 ** 16 + 1);
    assert.equal(r.ipValue('255.255.255.255'), 2 ** 32 - 1);
    assert.equal(r.ipValue('0.0.0.0'), 0);
    for (const bad of ['', '256.1.1.1', '1.2.3', '1.2.3.4.5', '1.2.3.4.', '.1.2.3.4', '1..3.4', ' 1.2.3.4', '1.2.3.4 ', '1.2.3.-4', '1.2.3.1234',
      '0001.2.3.4', '1.2.3.4/24', 'a.b.c.d', null, 7])
      assert.ok(Number.isNaN(r.ipValue(bad)), JSON.stringify(bad));
    const read = t => { const x = r.rangeOf(t); return x && [x.net >>> 0, x.mask >>> 0]; };
    const ip = t => r.ipValue(t);
    for (const [text, want] of [
      ['198.18.0.10/24', [ip('198.18.0.10'), 0xffffff00]],
      ['198.18.0.10/32', [ip('198.18.0.10'), 0xffffffff]],
      ['198.18.0.10/0', [ip('198.18.0.10'), 0]],
      ['198.18.0.10/1', [ip('198.18.0.10'), 0x80000000]],
      ['10.20.0.1/ffff00ff', [ip('10.20.0.1'), 0xffff00ff]],
      ['10.20.0.1/FFFF00FF', [ip('10.20.0.1'), 0xffff00ff]],
      ['198.18.0.10/33', null], ['198.18.0.10/', null], ['198.18.0.10', null], ['198.18.0.10/ffff00f', null],
      ['198.18.0.10/ffff00ff0', null], ['198.18.0.10/24/8', null], ['198.18.0.256/24', null], ['/24', null],
      ['198.18.0.10/255.255.255.0', null], [null, null]]) {
      assert.deepEqual(read(text), want, String(text));
    }
  });

  test('a device is in another range when it lies in none of the networks and is not self-assigned', () => {
    const home = ['198.18.0.10/24'];
    // [device address, this computer's networks, in another range]
    for (const [device, nets, want] of [
      ['198.18.0.50', home, false],
      ['198.18.0.0', home, false],
      ['198.18.0.255', home, false],
      ['198.18.1.50', home, true],
      ['198.17.255.255', home, true],
      ['198.18.1.50', ['198.18.0.10/23'], false],   // the address need not be the network's first
      ['198.18.2.1', ['198.18.0.10/23'], true],
      ['198.18.0.11', ['198.18.0.10/32'], true],
      ['198.18.0.10', ['198.18.0.10/32'], false],
      ['203.0.113.9', ['198.18.0.10/0'], false],
      ['192.168.0.20', ['198.18.0.10/24', '192.168.0.5/24'], false],
      ['192.168.1.20', ['198.18.0.10/24', '192.168.0.5/24'], true],
      // A mask that is not a run of ones: only its bits count.
      ['10.20.9.1', ['10.20.0.1/ffff00ff'], false],
      ['10.20.9.7', ['10.20.0.1/ffff00ff'], true],
      ['10.21.0.1', ['10.20.0.1/ffff00ff'], true],
      // Above 128.0.0.0 the arithmetic must stay unsigned.
      ['255.1.2.3', ['240.0.0.1/4'], false],
      ['239.1.1.1', ['240.0.0.1/4'], true],
      ['200.0.0.1', ['130.0.0.1/1'], false],
      ['100.0.0.1', ['130.0.0.1/1'], true],
      // Self-assigned devices never are, whatever this computer's networks.
      ['169.254.3.4', home, false],
      ['169.254.0.0', home, false],
      ['169.254.255.255', home, false],
      ['169.253.255.255', home, true],
      ['169.255.0.1', home, true],
      // Without a network to compare with, or with one that cannot be read, nothing is.
      ['192.168.0.20', [], false],
      ['192.168.0.20', ['198.18.0.10/24', 'eth0'], false],
      // A device address that cannot be read is not.
      ['', home, false], ['198.18.1.256', home, false], ['fe80::1', home, false]]) {
      assert.equal(r.otherRange(device, r.rangesOf(nets)), want, `${device} in ${nets.join(', ') || 'nothing'}`);
    }
    assert.equal(r.otherRange('192.168.0.20', null), false);
  });
});

// Findings and interfaces of the computer block as the program words them.
const FINDINGS = [
  { level: 'warn', text: 'wlan0 is a Wi-Fi connection.', fix: 'Dante and NDI need a cable: Wi-Fi drops and delays multicast. Connect to the show network by cable.' },
  { level: 'warn', text: 'eth1 runs at 100 Mb/s.', fix: 'Audio and video networks need gigabit. Check the cable (a damaged pair drops the link to 100 Mb/s) and the switch port.' },
  { level: 'bad', text: 'eth1 runs at half duplex.', fix: 'Set the switch port and this computer both to automatic; a fixed speed on one side causes a duplex mismatch and lost packets.' },
  { level: 'warn', text: '3 devices on eth0 have addresses in 192.168.0.x, which this computer is not on.',
    fix: 'They are cabled to this network but set for another. Give them addresses in your range, or add a second address such as 192.168.0.250 to this computer (no device answered from it in this scan).' },
  { level: 'warn', text: '4 devices on eth0 have self-assigned 169.254 addresses and this computer does not.',
    fix: 'They found no DHCP server. Devices and this computer must all use DHCP (or fixed addresses) or all use 169.254: a mix cannot see each other. Check that the DHCP server is on and reachable, then restart those devices.' },
  { level: 'bad', text: 'Two devices answer at 198.18.0.60: 02:00:00:00:00:11 and 02:00:00:00:00:22.',
    fix: 'Give one of them another address; until then connections to either break at random.' },
];
const CLASH = ['02:00:00:00:00:11', '02:00:00:00:00:22'];

// The fixture's devices on eth0 (198.18.0.0/24) and eth1 (10.20.x.1 by a
// mask that is not a run of ones), with devices inside and outside both, a
// self-assigned one and two devices at one address.
function wireDoc() {
  const doc = stateDoc();
  doc.computer = {
    interfaces: [
      { name: 'eth0', ip: '198.18.0.10', subnet: '198.18.0.10/24', vpn: false, linkLocal: false, medium: 'wired', speed: 1000, duplex: 'full' },
      { name: 'eth1', ip: '10.20.0.1', subnet: '10.20.0.1/ffff00ff', vpn: false, linkLocal: false, medium: 'wired', speed: 100, duplex: 'half' },
      { name: 'wlan0', ip: '198.19.0.5', subnet: '198.19.0.5/16', vpn: false, linkLocal: false, medium: 'wifi', speed: 300 },
      { name: 'eth2', ip: '198.19.200.5', subnet: '198.19.200.5/32', vpn: false, linkLocal: false, medium: 'other', speed: 2500 },
      { name: 'eth3', ip: '198.19.201.5', subnet: '198.19.201.5/32', vpn: false, linkLocal: false, speed: '100', duplex: 'odd' },
    ],
    findings: FINDINGS,
  };
  doc.devices.push(
    { ip: '192.168.0.20', name: 'Far box', kinds: ['AV'], via: ['Bonjour'] },
    { ip: '192.168.0.21', name: 'Far cam', kinds: ['Camera'], mac: 'aa:bb:cc:00:01:21', via: ['ONVIF'] },
    { ip: '10.20.9.1', name: 'Masked in', kinds: ['AV'], via: ['Bonjour'] },
    { ip: '10.20.9.7', name: 'Masked out', kinds: ['AV'], via: ['Bonjour'] },
    { ip: '169.254.3.4', name: 'Lost stagebox', kinds: ['Dante'], via: ['Bonjour'] },
    { ip: '198.18.0.60', name: 'Twin', kinds: ['Dante'], mac: CLASH[0], vendor: 'Acme', macs: CLASH, via: ['Bonjour'] });
  return doc;
}
const TAGGED = { '192.168.0.20': 'Other range', '192.168.0.21': 'Other range', '10.20.9.7': 'Other range', '198.18.0.60': 'Conflict' };

describe('the wire on the page', () => {
  let app, browser, page, box, checks;
  before(async () => { app = await startApp(); browser = await launch(); });
  after(async () => { await browser.close(); await app.stop(); });
  beforeEach(async () => {
    if (page) await page.close();
    page = await browser.context.newPage();
    box = await routeState(page, wireDoc());
    checks = [];
    await page.route('**/api/check*', route => {
      const ip = new URL(route.request().url()).searchParams.get('ip');
      checks.push(ip);
      const findings = [{ level: 'ok', text: `The device is answering at ${ip}.` }, FINDINGS[5]];
      return route.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ ip, reachable: true, sameNet: 'eth0', mac: CLASH[1], ports: [{ port: 80, label: 'Web (HTTP)', state: 'open', ms: 2 }], findings }) });
    });
    await page.goto(app.url);
    await page.locator('#rows .tr').first().waitFor();
  });
  const poll = () => page.evaluate(() => poll());
  // Every row's address with the tags beside it.
  const addressTags = () => page.$$eval('#rows .tr', rows => Object.fromEntries(rows.map(r =>
    [r.dataset.ip, Array.from(r.querySelectorAll('.addr .tag'), t => t.textContent).join(' ')])));
  const expectTags = async (tagged, what) => {
    const all = await addressTags();
    assert.deepEqual(all, Object.fromEntries(Object.keys(all).map(ip => [ip, tagged[ip] || ''])), what);
  };

  test('a device outside every network of this computer is tagged "Other range", two devices at one address "Conflict"; the tags follow the state', async () => {
    await expectTags(TAGGED, 'inside eth0, inside eth1 by its mask, and self-assigned are untagged');
    // The tag is part of the row's name, as its status is.
    assert.equal(await page.getByRole('row', { name: /^Far box 192\.168\.0\.20 Other range AV / }).count(), 1);
    assert.equal(await page.getByRole('row', { name: /^Twin 198\.18\.0\.60 Conflict 02:00:00:00:00:11 Dante / }).count(), 1);
    // Coloured as the findings are: another range as a warning, a conflict as a problem.
    const colour = sel => page.$eval(sel, e => getComputedStyle(e).color);
    assert.equal(await colour('#rows .tag.range'), 'rgb(242, 177, 52)');
    assert.equal(await colour('#rows .tag.clash'), 'rgb(255, 90, 78)');
    // Either hardware address finds the device.
    await page.fill('#q', '02:00:00:00:00:22');
    assert.deepEqual(await page.$$eval('#rows .tr:not([hidden])', rs => rs.map(r => r.dataset.ip)), ['198.18.0.60']);
    await page.fill('#q', '');
    // This computer joins 192.168.0.0/24: those two rows lose the tag.
    box.doc.computer.interfaces.push({ name: 'eth4', ip: '192.168.0.5', subnet: '192.168.0.5/24', vpn: false, linkLocal: false });
    await poll();
    await expectTags({ '10.20.9.7': 'Other range', '198.18.0.60': 'Conflict' }, 'after a second address');
    // A device that moves out of the networks gains it; the conflict ends.
    box.doc.devices.find(d => d.ip === '198.18.0.60').ip = '198.20.0.60';
    delete box.doc.devices.find(d => d.ip === '198.20.0.60').macs;
    await poll();
    await expectTags({ '10.20.9.7': 'Other range', '198.20.0.60': 'Other range' }, 'after the move');
    // With no interface, or none that can be read, nothing is in another range.
    for (const interfaces of [null, [], [{ name: 'eth0', ip: '198.18.0.10', subnet: '198.18.0.10/24' }, { name: 'x', subnet: 'odd' }]]) {
      box.doc.computer.interfaces = interfaces;
      await poll();
      await expectTags({}, JSON.stringify(interfaces));
    }
    assert.deepEqual(browser.errors, []);
  });

  test('the dialog explains another range, and lists both hardware addresses of a conflict with its problem; the check shows the conflict with its fix', async () => {
    const facts = () => page.$$eval('#dfacts .fact', fs => fs.map(f => f.innerText.replace(/\s+/g, ' ').trim()));
    await page.locator('#rows .tr[data-ip="192.168.0.21"]').click();
    assert.deepEqual((await facts()).slice(0, 2), ['ADDRESS 192.168.0.21 Other range This computer is not on its address range.', 'MAC ADDRESS aa:bb:cc:00:01:21']);
    await page.keyboard.press('Escape');
    await page.locator('#rows .tr[data-ip="10.20.9.1"]').click();
    assert.deepEqual(await facts(), ['ADDRESS 10.20.9.1', 'FOUND BY Bonjour']);
    await page.keyboard.press('Escape');

    await page.locator('#rows .tr[data-ip="198.18.0.60"]').click();
    assert.deepEqual((await facts()).slice(0, 3), ['ADDRESS 198.18.0.60',
      'MAC ADDRESSES 02:00:00:00:00:11 02:00:00:00:00:22 PROBLEM Two devices answer at this address.', 'REGISTERED TO Acme']);
    const marker = page.locator('#dfacts .finding');
    assert.equal(await marker.getAttribute('class'), 'finding bad');
    assert.equal(await marker.evaluate(e => getComputedStyle(e).borderLeftColor), 'rgb(255, 90, 78)');
    // The row's two hardware addresses can each be copied, by a control that names it.
    assert.deepEqual(await page.$$eval('#dfacts button', bs => bs.map(b => b.getAttribute('aria-label'))),
      ['Copy address', 'Copy hardware address 02:00:00:00:00:11', 'Copy hardware address 02:00:00:00:00:22']);
    // The conflict spans the dialog's width.
    const [whole, clash] = await Promise.all([page.locator('#dfacts').boundingBox(), page.locator('#dfacts .fact.wide').boundingBox()]);
    assert.ok(Math.abs(whole.width - clash.width) < 1, `${clash.width} of ${whole.width}`);
    // The dialog follows the state: with one hardware address again, one is shown.
    delete box.doc.devices.find(d => d.ip === '198.18.0.60').macs;
    await poll();
    assert.deepEqual((await facts()).slice(0, 2), ['ADDRESS 198.18.0.60', 'MAC ADDRESS 02:00:00:00:00:11']);
    // The device check's problem comes with its fix.
    await page.getByRole('button', { name: 'Check connection' }).click();
    await page.locator('#dresult .port').first().waitFor();
    assert.deepEqual(checks, ['198.18.0.60']);
    assert.deepEqual(await page.$$eval('#dresult .finding', fs => fs.map(f => [f.className, ...Array.from(f.children, c => c.textContent)])), [
      ['finding ok', 'OK', 'The device is answering at 198.18.0.60.'],
      ['finding bad', 'Problem', FINDINGS[5].text, FINDINGS[5].fix]]);
    assert.deepEqual(browser.errors, []);
  });

  test('the Troubleshoot tab shows every finding about the wire with its fix, and each link as far as it is known', async () => {
    await page.getByRole('tab', { name: /Troubleshoot/ }).click();
    const word = { warn: 'Check', bad: 'Problem' };
    assert.deepEqual(await page.$$eval('#computer .finding', fs => fs.map(f => [f.className, ...Array.from(f.children, c => c.textContent)])),
      FINDINGS.map(f => ['finding ' + f.level, word[f.level], f.text, f.fix]));
    assert.equal(await page.textContent('#c-fix'), '6');
    assert.deepEqual(await page.$$eval('#computer .iface', is => is.map(i => i.innerText.replace(/\s+/g, ' ').trim())), [
      'eth0 198.18.0.10 (198.18.0.10/24) 1 Gb/s',
      'eth1 10.20.0.1 (10.20.0.1/ffff00ff) 100 Mb/s · half duplex',
      'wlan0 198.19.0.5 (198.19.0.5/16) Wi-Fi · 300 Mb/s',
      'eth2 198.19.200.5 (198.19.200.5/32) 2.5 Gb/s',
      'eth3 198.19.201.5 (198.19.201.5/32)']);
    // An interface as an older program sends it: no words about its link.
    box.doc.computer.interfaces = [{ name: 'eth0', ip: '198.18.0.10', subnet: '198.18.0.10/24', vpn: false, linkLocal: false }];
    box.doc.computer.findings = [{ level: 'ok', text: 'This computer has a normal network address.' }];
    await poll();
    assert.deepEqual(await page.$$eval('#computer .iface', is => is.map(i => i.innerText.replace(/\s+/g, ' ').trim())), ['eth0 198.18.0.10 (198.18.0.10/24)']);
    assert.deepEqual(await page.$$eval('#computer .finding', fs => fs.map(f => f.textContent)), ['OKThis computer has a normal network address.']);
    assert.equal(await page.textContent('#c-fix'), '');
  });
});
