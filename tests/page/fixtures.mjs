// State documents and helpers for routing the page's requests to fixtures.

export const SELF_IP = '198.18.0.10';

export function devices() {
  return [
    { ip: '198.18.0.21', name: 'Stage Left NDI', host: 'ndi-box-21', kinds: ['NDI', 'Camera'], maker: 'Birddog', model: 'P200',
      via: ['Bonjour', 'ONVIF'], ports: [80, 554, 5960], mac: 'aa:bb:cc:00:00:21',
      links: [{ label: 'Web page', url: 'http://198.18.0.21/' }, { label: 'Setup', url: 'https://198.18.0.21:8443/setup' },
        { label: 'Docs', url: 'http://198.18.0.21/docs' }],
      services: [{ type: '_ndi._tcp', name: 'NDI-BOX (Cam 1)', port: 5961, txt: { a: '1', b: '', c: 'x y', 9: 'nine', 10: 'ten' } }, { type: '_http._tcp', name: '', port: 80 }],
      seen: '2026-12-16T20:00:00.1+00:00' },
    { ip: '198.18.0.3', name: '', kinds: null, via: null, seen: '2026-12-16T20:00:00Z' },
    { ip: '198.18.0.100', name: 'Dante Stagebox', kinds: ['Dante'], maker: 'Acme', model: 'X1', via: ['Bonjour'],
      links: [{ label: 'Web page', url: 'http://198.18.0.100/' }], seen: '2026-12-16T20:00:00Z' },
    { ip: SELF_IP, name: 'this-laptop', host: 'this-laptop', kinds: ['Computer'], via: ['Bonjour'], seen: '2026-12-16T20:00:00Z' },
    { ip: '198.18.0.9', name: '<img src=x onerror="window.pwned=1">&amp; "Q" \'s', kinds: ['Printer'], maker: '-2+3', model: '=SUM(A1)',
      via: ['UPnP'], seen: '2026-12-16T20:00:00Z' },
    { ip: '198.18.0.250', name: 'Zed, "the" switch', kinds: ['Network'], maker: 'Netgear', via: ['Port scan'], ports: [80, 443],
      mac: '@mac', seen: '2026-12-16T20:00:00Z' },
    { ip: '198.18.0.4', kinds: [], maker: null, model: null, host: null, services: null, links: null, ports: null, seen: null },
  ];
}

export function stateDoc(overrides = {}) {
  return {
    computer: {
      interfaces: [{ name: 'eth0', ip: SELF_IP, subnet: SELF_IP + '/24', vpn: false, linkLocal: false },
        { name: 'tun0', ip: '169.254.7.7', subnet: '169.254.7.7/16', vpn: true, linkLocal: true }],
      findings: [{ level: 'ok', text: 'Connected to one local network.' },
        { level: 'warn', text: 'A VPN is active.', fix: 'Disconnect it while scanning.' }],
    },
    devices: devices(),
    scan: { done: 0, finished: '2026-12-16T20:15:30+00:00', phase: '', running: false, total: 0 },
    version: '1.0.0',
    ...overrides,
  };
}

// Routes GET /api/state to a document the test can change; counts requests.
export async function routeState(page, doc) {
  const box = { doc, hits: 0, raw: null };
  await page.route('**/api/state', route => {
    box.hits++;
    const body = box.raw !== null ? box.raw : JSON.stringify(box.doc);
    return route.fulfill({ status: 200, contentType: 'application/json', body });
  });
  return box;
}

// A show-sized list of n devices: every kind and several at once, found and
// hardware-registered makers, names with markup, devices without a name, a
// hardware address, links or services. The first one is a Birddog P200 with
// two links and services; 198.18.0.100 is among them from n = 99.
const MANY_KINDS = [['NDI', 'Camera'], ['Dante'], ['Camera'], ['AV', 'Media'], ['Media'], ['Printer'], ['Computer'], ['Network'], [], ['NDI']];
const MANY_MAKERS = [['Birddog', 'P200'], ['Acme', 'X1'], ['Yamaha', 'Rio3224-D2'], [null, null], ['Axis', 'M3106'], ['Netgear', 'GS724T'], ['', 'Q-2']];
export function manyDevices(n) {
  const hex = v => (v & 255).toString(16).padStart(2, '0');
  return Array.from({ length: n }, (_, i) => {
    const ip = `198.18.${Math.floor(i / 250)}.${(i % 250) + 2}`;
    const [maker, model] = MANY_MAKERS[i % MANY_MAKERS.length];
    const d = { ip, name: i % 6 === 5 ? '' : `Stage ${i % 3 ? 'box' : '<cam>'} ${i}`, kinds: MANY_KINDS[i % MANY_KINDS.length],
      maker, model, via: [['Bonjour'], ['Bonjour', 'ONVIF'], ['UPnP'], ['Port scan']][i % 4], seen: '2026-12-16T20:00:00Z' };
    if (i % 5 !== 4) d.mac = `aa:bb:${hex(i >> 16)}:${hex(i >> 8)}:${hex(i)}:${hex(i * 7)}`;
    if (!maker && d.mac) d.vendor = 'Intel Corporate';
    if (i % 4 !== 3) d.host = `host-${i}.local`;
    if (i % 3 === 0) {
      d.ports = [80, 443, 554];
      d.links = [{ label: 'Web page', url: `http://${ip}/` }, { label: 'Setup', url: `https://${ip}:8443/setup` }].slice(0, 1 + (i % 2 === 0));
    }
    if (i % 2 === 0) d.services = [{ type: '_http._tcp', name: `Box ${i}`, port: 80, txt: { path: '/', model: String(model) } }, { type: '_ndi._tcp', name: '', port: 5961 }];
    return d;
  });
}

// A moment as the program writes it: RFC 3339 in this computer's local time,
// with the fractional seconds trimmed (devices), or whole seconds.
export function localStamp(ms, whole = false) {
  const t = new Date(ms), two = n => String(Math.trunc(Math.abs(n))).padStart(2, '0');
  const off = -t.getTimezoneOffset();
  const frac = whole ? '' : String(t.getMilliseconds()).padStart(3, '0').replace(/0+$/, '');
  return `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())}T${two(t.getHours())}:${two(t.getMinutes())}:${two(t.getSeconds())}` +
    (frac ? '.' + frac : '') + (off < 0 ? '-' : '+') + two(off / 60) + ':' + two(off % 60);
}

// Puts `doc` under a watch every `every` seconds that began half an hour
// before `now`, with every device first seen an hour before that; then
// `firstSeen` (address -> minutes before now) moves first sightings and
// `gone` (address -> minutes before now) marks devices gone since then.
export const WATCH_BEGAN = 30;
export function watching(doc, { firstSeen = {}, gone = {}, every = 30, now = Date.now() } = {}) {
  const ago = min => localStamp(now - min * 60000);
  doc.watch = { every, next: localStamp(now + 20000, true), since: ago(WATCH_BEGAN) };
  for (const d of doc.devices) {
    d.firstSeen = ago(firstSeen[d.ip] ?? WATCH_BEGAN + 60);
    if (gone[d.ip] !== undefined) d.goneSince = ago(gone[d.ip]);
  }
  return doc;
}
