// State documents and helpers for routing the page's requests to fixtures.

export const SELF_IP = '198.18.0.10';

export function devices() {
  return [
    { ip: '198.18.0.21', name: 'Stage Left NDI', host: 'ndi-box-21', kinds: ['NDI', 'Camera'], maker: 'Birddog', model: 'P200',
      via: ['Bonjour', 'ONVIF'], ports: [80, 554, 5960], mac: 'aa:bb:cc:00:00:21',
      links: [{ label: 'Web page', url: 'http://198.18.0.21/' }, { label: 'Setup', url: 'https://198.18.0.21:8443/setup' },
        { label: 'Docs', url: 'http://198.18.0.21/docs' }],
      services: [{ type: '_ndi._tcp', name: 'NDI-BOX (Cam 1)', port: 5961, txt: { a: '1', b: '', c: 'x y' } }, { type: '_http._tcp', name: '', port: 80 }],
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

export function libraryDoc(manuals, notes = {}) {
  return { folder: '/home/u/.config/Tarnwick Scanner/manuals', library: { manuals, notes } };
}

// The library endpoints, as the page sees them, kept in memory. Used while the
// program under test does not serve them yet; `parts` records the form field
// names of every upload in the order they were sent.
export async function fakeLibrary(page, { manuals = [], notes = {} } = {}) {
  const lib = { manuals: manuals.slice(), notes: { ...notes }, parts: [], noteBodies: [], folder: '/home/u/.config/Tarnwick Scanner/manuals', files: new Map() };
  const text = (route, status, body) => route.fulfill({ status, contentType: 'text/plain; charset=utf-8', body: body + '\n' });
  const ok = route => route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}\n' });
  await page.route('**/api/library', route => route.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify({ folder: lib.folder, library: { manuals: lib.manuals.length ? lib.manuals : null, notes: lib.notes } }) }));
  await page.route('**/api/notes', route => {
    const body = route.request().postData() || '';
    lib.noteBodies.push(body);
    let v;
    try { v = JSON.parse(body); } catch { return text(route, 400, 'bad note'); }
    if (!v.Key) return text(route, 400, 'missing device');
    const t = String(v.Text || '').trim();
    if (t) lib.notes[v.Key] = t; else delete lib.notes[v.Key];
    return ok(route);
  });
  await page.route('**/api/manuals/delete*', route => {
    const id = new URL(route.request().url()).searchParams.get('id') || '';
    const i = lib.manuals.findIndex(m => m.id === id);
    if (i < 0) return text(route, 404, 'not found');
    lib.manuals.splice(i, 1);
    return ok(route);
  });
  await page.route('**/api/manuals', route => {
    const req = route.request();
    const m = /boundary=(.+)$/.exec(req.headers()['content-type'] || '');
    if (!m) return text(route, 400, 'bad upload');
    const fields = {}, names = [];
    let file = null;
    const raw = req.postDataBuffer().toString('latin1');
    for (const part of raw.split('--' + m[1]).slice(1, -1)) {
      const [head, ...rest] = part.replace(/^\r\n/, '').split('\r\n\r\n');
      const body = rest.join('\r\n\r\n').replace(/\r\n$/, '');
      const name = /name="([^"]*)"/.exec(head)[1];
      const filename = /filename="([^"]*)"/.exec(head);
      names.push(name);
      if (file) continue;   // nothing after the file is read
      if (name === 'file' && filename && filename[1]) { file = { name: filename[1], size: Buffer.byteLength(body, 'latin1') }; continue; }
      fields[name] = Buffer.from(body, 'latin1').toString('utf8').trim();
    }
    lib.parts.push(names);
    if (fields.scope !== 'model' && fields.scope !== 'device') return text(route, 400, 'choose whether this is for the model or this one device');
    if (fields.scope === 'device' && !fields.device) return text(route, 400, 'missing device');
    if (fields.scope === 'model' && !fields.maker && !fields.model)
      return text(route, 400, 'this device has no maker or model to attach to; attach it to this device instead');
    if (!file && !/^https?:\/\//.test(fields.url || '')) return text(route, 400, 'the link must start with http:// or https://');
    const id = Math.random().toString(16).slice(2, 10) + Math.random().toString(16).slice(2, 10);
    const entry = { id, title: fields.title || (file ? file.name.replace(/\.[^.]*$/, '') : fields.url), scope: fields.scope };
    for (const k of ['maker', 'model', 'device', 'label']) if (fields[k]) entry[k] = fields[k];
    if (file) { entry.file = id + '.pdf'; entry.orig = file.name; if (file.size) entry.size = file.size; }
    else entry.url = fields.url;
    entry.added = '2026-12-16';
    lib.manuals.push(entry);
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(entry) });
  });
  await page.route('**/api/open-folder', ok);
  return lib;
}
