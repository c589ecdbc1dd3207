// The device table: kind chips, search, sorting, the rows and the CSV export.
// Owns view.filter, view.sortKey and view.sortDir.

const KINDS = ['NDI', 'Dante', 'Camera', 'AV', 'Media', 'Printer', 'Computer', 'Network', 'Other'];
const ROW_BLOCK = 100;

function renderChips() {
  const counts = new Map([['All', devs().length]]);
  for (const d of devs()) for (const k of kindsOf(d)) counts.set(k, (counts.get(k) || 0) + 1);
  const shown = ['All'].concat(KINDS.filter(k => counts.get(k)));
  setHTML($('chips'), shown.map(k =>
    html`<button type="button" class="chip" data-kind="${k}" aria-pressed="${k === view.filter}">${k}<small>${counts.get(k)}</small></button>`));
}

const searchCache = new WeakMap();
function searchText(d) {
  let t = searchCache.get(d);
  if (t === undefined) {
    t = [d.name, d.host, d.ip, d.mac, d.maker, d.vendor, d.model].map(str)
      .concat([kindsOf(d).join(' '), list(d.services).map(s => str(obj(s).name)).join(' ')]).join(' ').toLowerCase();
    searchCache.set(d, t);
  }
  return t;
}
const SORT_KEYS = {
  ip: d => ipNum(d.ip),
  name: d => str(d.name).toLowerCase(),
  kind: d => kindsOf(d).join(','),
  maker: d => (str(d.maker) || str(d.vendor)) + str(d.model),   // as the cell reads
  via: d => list(d.via).map(str).join(','),
};
function visible() {
  const q = ($('q') ? $('q').value : '').trim().toLowerCase();
  const keyFn = SORT_KEYS[view.sortKey] || SORT_KEYS.ip;
  const rows = [];
  for (const d of devs()) {
    if (view.filter !== 'All' && kindsOf(d).indexOf(view.filter) < 0) continue;
    if (q && searchText(d).indexOf(q) < 0) continue;
    const n = ipNum(d.ip);
    rows.push({ d, k: keyFn === SORT_KEYS.ip ? n : keyFn(d), n });
  }
  const dir = view.sortDir;
  rows.sort((a, b) => a.k < b.k ? -dir : a.k > b.k ? dir : a.n - b.n);
  return rows.map(r => r.d);
}

function tags(d) { return joinHTML(kindsOf(d).map(k => html`<span class="tag k-${k}">${k}</span>`), ' '); }

// What a row shows besides its device: its count of manuals and whether it is
// this computer.
function rowFacts(d) { return { n: view.lib.manuals.length ? manualsFor(d).length : 0, self: isSelf(d) }; }

// The maker column: the maker discovery found, else the organisation the
// hardware address is registered to, marked as such; then the model.
function makerHTML(d) {
  const maker = str(d.maker), vendor = maker ? '' : str(d.vendor), model = str(d.model);
  if (!maker && !vendor && !model) return html`<div role="cell" class="c-maker muted">Unknown</div>`;
  const first = vendor ? html`<span class="hw" title="From the hardware address">${vendor}</span>` : maker;
  return html`<div role="cell" class="c-maker">${joinHTML([first, model].filter(v => v !== ''), ' \u00b7 ')}</div>`;
}

function rowHTML(d, facts) {
  const name = str(d.name), ip = str(d.ip), host = str(d.host), mac = str(d.mac);
  const sub = text => text ? html`<div class="sub">${text}</div>` : '';
  const self = facts.self ? html`<span class="tag self">This computer</span>` : '';
  return html`<div class="tr" role="row" tabindex="0" data-ip="${ip}">${[
    html`<div role="cell" class="nm">${name || ip}${self}${host !== name ? sub(host) : ''}</div>`,
    html`<div role="cell" class="mono">${ip}${sub(mac)}</div>`,
    html`<div role="cell">${tags(d)}</div>`,
    makerHTML(d),
    html`<div role="cell" class="c-via muted">${list(d.via).map(str).join(', ')}</div>`,
    html`<div role="cell" class="c-man mcount">${facts.n ? plural(facts.n, 'manual') : ''}</div>`,
  ]}</div>`;
}

// Rows made so far, by address (rows): { d, n, self, el }, the device object
// and facts each was made from, and its element. A device whose object
// changed in a way its row does not show (say, the time it was last seen)
// keeps its element. Rows filtered out stay here, ready for when they show
// again. A draw of every row at once leaves el empty and notes the row's
// place (at) among the blocks it made (bulk); the element is taken from
// there when a later draw needs it.
const rowCache = { rows: new Map(), bulk: null };

function rowElement(c) {
  if (!c.el) c.el = rowCache.bulk[Math.floor(c.at / ROW_BLOCK)].children[c.at % ROW_BLOCK];
  return c.el;
}

// Whether the rows of two device objects read the same.
function sameRow(a, b) {
  const same = (x, y) => x.length === y.length && x.every((v, i) => v === y[i]);
  return ['name', 'ip', 'host', 'mac', 'maker', 'vendor', 'model'].every(k => str(a[k]) === str(b[k])) &&
    same(kindsOf(a), kindsOf(b)) && same(list(a.via).map(str), list(b.via).map(str));
}

// Draws the rows of `shown`, in order, in blocks of ROW_BLOCK (the style lays
// out only the blocks near the view). A row that reads the same stays the
// same element; a changed row is made anew. A block whose rows are the same
// as before stays as it is; any other block is a new element holding its
// rows, so a change shows as a block of #rows replaced. When most rows are
// new, all of them are parsed from one string at once. A row that had the
// focus keeps it.
function drawRows(shown) {
  const box = $('rows'), ips = shown.map(d => str(d.ip));
  if (new Set(ips).size !== ips.length) {   // two rows with one address: no keys, draw afresh
    rowCache.rows.clear();
    rowCache.bulk = null;
    setHTML(box, inBlocks(shown.map(d => rowHTML(d, rowFacts(d)))));
    return;
  }
  const active = document.activeElement;
  const focused = active && active.parentNode && active.parentNode.parentNode === box ? active.dataset.ip : null;
  forgetGoneRows();
  const fresh = rowsToMake(shown, ips);
  if (2 * fresh.size > shown.length) drawAll(box, shown, ips, fresh);
  else patchRows(box, ips, fresh);
  const row = focused === null ? undefined : rowCache.rows.get(focused);
  const el = row && rowElement(row);
  if (el && el.isConnected && document.activeElement !== el) el.focus({ preventScroll: true });
}

// The rows of `shown` that must be made: position -> { d, n, self }. The
// others now hold the device objects of `shown`.
function rowsToMake(shown, ips) {
  const fresh = new Map();
  shown.forEach((d, i) => {
    const c = rowCache.rows.get(ips[i]), f = rowFacts(d);
    if (c && c.n === f.n && c.self === f.self && (c.d === d || sameRow(c.d, d))) c.d = d;
    else fresh.set(i, { d, n: f.n, self: f.self });
  });
  return fresh;
}

function drawAll(box, shown, ips, fresh) {
  const cache = rowCache.rows;
  const rows = shown.map((d, i) => fresh.get(i) || cache.get(ips[i]));
  for (const [ip, c] of cache) if (!c.el) cache.delete(ip);   // rows of the last such draw: their blocks go now
  setHTML(box, inBlocks(rows.map(r => rowHTML(r.d, r))));
  rowCache.bulk = Array.from(box.children);
  rows.forEach((r, i) => { r.el = null; r.at = i; cache.set(ips[i], r); });
}

function patchRows(box, ips, fresh) {
  const cache = rowCache.rows;
  if (rowCache.bulk) {   // before anything moves
    for (const c of cache.values()) rowElement(c);
    rowCache.bulk = null;
  }
  if (fresh.size) {
    const made = document.createElement('div');
    setHTML(made, Array.from(fresh.values(), r => rowHTML(r.d, r)));
    const els = Array.from(made.children);
    let k = 0;
    for (const [i, r] of fresh) cache.set(ips[i], Object.assign(r, { el: els[k++] }));
  }
  placeRows(box, ips.map(ip => cache.get(ip).el));
}

function forgetGoneRows() {
  const cache = rowCache.rows;
  if (cache.size <= devs().length) return;
  const live = new Set(devs().map(d => str(d.ip)));
  for (const ip of cache.keys()) if (!live.has(ip)) cache.delete(ip);
}

// The rows' markup in blocks of ROW_BLOCK, as one list.
function inBlocks(rows) {
  const out = [], open = html`<div>`, close = html`</div>`;
  for (let i = 0; i < rows.length; i += ROW_BLOCK) out.push(open, ...rows.slice(i, i + ROW_BLOCK), close);
  return out;
}

// Puts the row elements into #rows in this order, ROW_BLOCK to a block.
function placeRows(box, els) {
  let b = 0;
  for (let i = 0; i < els.length; i += ROW_BLOCK, b++) {
    const part = els.slice(i, i + ROW_BLOCK), block = box.children[b];
    if (block && block.children.length === part.length && part.every((el, k) => block.children[k] === el)) continue;
    const fresh = document.createElement('div');
    fresh.append(...part);
    if (block) block.replaceWith(fresh); else box.append(fresh);
  }
  while (box.children.length > b) box.lastElementChild.remove();
}

function renderRows() {
  const rows = visible();
  drawRows(rows);
  for (const th of document.querySelectorAll('#heads [data-sort]')) {
    if (th.dataset.sort === view.sortKey) th.setAttribute('aria-sort', view.sortDir > 0 ? 'ascending' : 'descending');
    else th.removeAttribute('aria-sort');
  }
  const empty = $('empty');
  if (rows.length) { empty.hidden = true; empty.textContent = ''; return; }
  empty.hidden = false;
  if (obj(view.state.scan).running === true) empty.textContent = 'Looking for devices\u2026';
  else if (devs().length) empty.textContent = 'Nothing matches that filter.';
  else setHTML(empty, html`No devices found yet. Try <b>Deep scan</b>, or see <a href="#" data-go="fix">Troubleshoot</a> for why devices can be hidden.`);
}

// ---- CSV ----
// Controls but tab and the line ends, and the bidirectional controls, become
// U+FFFD: a cell can neither drive a terminal nor reorder the text around it.
// A formula is guarded past leading white space; a line end is quoted.
const CSV_HIDDEN = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]/g;
function csvValue(v) {
  v = (v === undefined || v === null ? '' : String(v)).replace(CSV_HIDDEN, '\ufffd');
  if (/^[\s\ufffd]*[=+\-@]/.test(v)) v = "'" + v;
  if (/[",\r\n]/.test(v)) v = '"' + v.replace(/"/g, '""') + '"';
  return v;
}
function csvText() {
  const lines = [['Name', 'IP', 'MAC', 'Host', 'Type', 'Maker', 'Model', 'Found by', 'Open ports', 'Web page', 'Manuals']];
  for (const d of visible()) {
    const first = obj(list(d.links)[0]);
    lines.push([str(d.name), str(d.ip), str(d.mac), str(d.host), kindsOf(d).join(' '), str(d.maker), str(d.model),
      list(d.via).map(str).join(' '), list(d.ports).map(str).join(' '), str(first.url),
      manualsFor(d).map(m => str(m.title)).join('; ')]);
  }
  return lines.map(l => l.map(csvValue).join(',')).join('\r\n');
}
function exportCSV() {
  const blob = new Blob(['\ufeff' + csvText()], { type: 'text/csv' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = 'devices-' + new Date().toISOString().slice(0, 10) + '.csv';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}
