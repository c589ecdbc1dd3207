// The device table: kind chips, search, sorting, the rows and the CSV export.
// Owns view.filter, view.sortKey and view.sortDir.

const KINDS = ['NDI', 'Dante', 'Camera', 'AV', 'Media', 'Printer', 'Computer', 'Network', 'Other'];
const ROW_BLOCK = 25;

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
      .concat([list(d.macs).map(str).join(' '), kindsOf(d).join(' '), list(d.services).map(s => str(obj(s).name)).join(' ')]).join(' ').toLowerCase();
    searchCache.set(d, t);
  }
  return t;
}
const SORT_KEYS = {
  ip: d => ipNum(d.ip),
  name: d => str(d.name).toLowerCase(),
  kind: d => kindsOf(d).join(','),
  maker: d => makerOf(d) + str(d.model),   // as the cell reads
  via: d => list(d.via).map(str).join(','),
};
// The maker the table and the export show: the one discovery found, else the
// organisation the hardware address is registered to.
function makerOf(d) { return str(d.maker) || str(d.vendor); }

// Every device in the table's order, whatever the chip and the search; kept
// while the device list and the sort stay the same.
const sortCache = { devices: null, key: '', dir: 0, rows: [] };
function sorted() {
  const all = devs(), c = sortCache;
  if (c.devices === all && c.key === view.sortKey && c.dir === view.sortDir) return c.rows;
  const keyFn = SORT_KEYS[view.sortKey] || SORT_KEYS.ip;
  const rows = all.map(d => { const n = ipNum(d.ip); return { d, k: keyFn === SORT_KEYS.ip ? n : keyFn(d), n }; });
  const dir = view.sortDir;
  rows.sort((a, b) => a.k < b.k ? -dir : a.k > b.k ? dir : a.n - b.n);
  Object.assign(c, { devices: all, key: view.sortKey, dir, rows: rows.map(r => r.d) });
  return c.rows;
}

// The test a device must pass to be listed: the kind chip and the summary's
// filter (gone or new devices only), then the search. A whole IPv4 address
// searches for that address alone.
const WHOLE_IP = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;
function listFilter() {
  const q = ($('q') ? $('q').value : '').trim().toLowerCase(), kind = view.filter, only = view.presence, now = Date.now();
  const byKind = d => (kind === 'All' || kindsOf(d).indexOf(kind) >= 0) && (!only || presenceOf(d, now).st === only);
  if (!q) return byKind;
  if (WHOLE_IP.test(q)) return d => byKind(d) && str(d.ip) === q;
  return d => byKind(d) && searchText(d).indexOf(q) >= 0;
}
function visible() { return sorted().filter(listFilter()); }

function tags(d) { return joinHTML(kindsOf(d).map(k => html`<span class="tag k-${k}">${k}</span>`), ' '); }
// The tags beside an address: the device is set for another network than
// this computer's, or more than one device answers at it.
const RANGE_TIP = 'This computer is not on its address range.';
const rangeTag = html`<span class="tag range" title="${RANGE_TIP}">Other range</span>`;
const clashTag = html`<span class="tag clash" title="Two devices answer at this address.">Conflict</span>`;

// What a row shows besides its device: its count of manuals, whether it is
// this computer, whether it has a note, its presence (st, stText), whether
// its address lies outside this computer's networks (range) and whether two
// devices answer at it (clash).
function rowFacts(d, now) {
  const p = presenceOf(d, now);
  return { n: view.lib.manuals.length ? manualsFor(d).length : 0, self: isSelf(d), note: noteOf(d) !== '', st: p.st, stText: p.text,
    range: isOtherRange(d), clash: clashOf(d).length > 0 };
}
function sameFacts(a, b) {
  return a.n === b.n && a.self === b.self && a.note === b.note && a.st === b.st && a.stText === b.stText && a.range === b.range && a.clash === b.clash;
}

// The maker column: the maker discovery found, else the organisation the
// hardware address is registered to, marked as such; then the model.
function makerHTML(d) {
  const maker = str(d.maker), vendor = maker ? '' : str(d.vendor), model = str(d.model);
  if (!maker && !vendor && !model) return html`<div role="gridcell" class="c-maker muted">Unknown</div>`;
  const first = vendor ? html`<span class="hw" title="From the hardware address">${vendor}</span>` : maker;
  return html`<div role="gridcell" class="c-maker">${joinHTML([first, model].filter(v => v !== ''), ' \u00b7 ')}</div>`;
}

// A value with a control that copies it (the text just before the control:
// see shell.js); `what` names the value in the control's label; `cls` how
// the value breaks (tok: never).
function copyable(value, what, cls = 'tok') {
  return html`<span class="${cls}">${value}</span><button type="button" class="icon copy" aria-label="Copy ${what}"></button>`;
}

// A row holds its values, its presence in a cell of its own (a gone device's
// row muted) and, for a device with a web page, the control that opens it;
// the copy controls beside the values are made when the row is first pointed
// at or takes the focus (decorate), so a long list draws without them.
// Addresses and the time a device went never break inside (tok); a host name
// in a narrow cell is cut short (cut). `data-what` names a value to copy. The
// row's controls are reached by the arrow keys, so they are no tab stops.
function rowHTML(d, facts) {
  const name = str(d.name), ip = str(d.ip), host = str(d.host), mac = str(d.mac);
  const web = obj(list(d.links).map(obj).find(l => /^https?:\/\//i.test(str(l.url))));
  const self = facts.self ? html`<span class="tag self">This computer</span>` : '';
  const note = facts.note ? html`<span class="mark" role="img" aria-label="Has a note" title="Has a note"></span>` : '';
  const open = web.url ? html`<button type="button" class="icon web" tabindex="-1" data-open="${web.url}" aria-label="Open web page"></button>` : '';
  const hostLine = host && host !== name ? html`<div class="sub"><span class="cut" data-what="host name">${host}</span></div>` : '';
  return html`<div class="${facts.st === 'gone' ? 'tr gone' : 'tr'}" role="row" tabindex="-1" data-ip="${ip}">${[
    html`<div role="gridcell" class="nm"><a href="#" class="${name ? 'name' : 'name cut'}" tabindex="-1">${name || ip}</a>${self}${note}${open}${hostLine}</div>`,
    html`<div role="gridcell" class="c-st">${presenceHTML(facts.st, facts.stText)}</div>`,
    html`<div role="gridcell" class="mono addr"><span class="tok" data-what="address">${ip}</span>${facts.range || facts.clash ? html`<div>${facts.range ? rangeTag : ''}${facts.clash ? clashTag : ''}</div>` : ''}${mac ? html`<div class="sub"><span class="tok" data-what="hardware address">${mac}</span></div>` : ''}</div>`,
    html`<div role="gridcell">${tags(d)}</div>`,
    makerHTML(d),
    html`<div role="gridcell" class="c-via muted">${list(d.via).map(str).join(', ')}</div>`,
    html`<div role="gridcell" class="c-man mcount">${facts.n ? html`${facts.n}<span class="mw">${plural(facts.n, 'manual').slice(String(facts.n).length)}</span>` : ''}</div>`,
  ]}</div>`;
}

// About how tall a row stands, for the blocks out of view (see showOnly):
// its tallest cell, the name with a host line, or the address with a line
// of tags and one with the hardware address.
function rowHeight(d, facts) {
  const host = str(d.host), name = host && host !== str(d.name) ? 53 : 36;
  return Math.max(name, 36 + (facts.range || facts.clash ? 21 : 0) + (str(d.mac) ? 17 : 0));
}

// The table's rows. Every device has a row, made once and kept while it
// reads the same: rows maps a key (the address; a second device at one
// address gets the address and a count) to { d, ...rowFacts, h, el }, the
// device object and facts the row was made from, its height and its element.
// The rows stand in the table's order in blocks of ROW_BLOCK (blocks: { el,
// rows, shown, shownHeight }), each block showing those of its rows that the
// chip and the search let through (shown, standing about shownHeight high)
// and hiding the others. The style lays out only the blocks near the view; a
// keystroke in the search only hides and shows rows. `from` is what the rows
// were last made from; anyManuals whether any row counts a manual and
// anyPresence whether any row has a presence (else their columns take no
// room); skipRun counts the filters (skipFarBlocks).
const rowCache = { rows: new Map(), blocks: [], from: null, anyManuals: false, anyPresence: false, skipRun: 0 };

// Whether the rows of two device objects read the same.
function sameRow(a, b) {
  const same = (x, y) => x.length === y.length && x.every((v, i) => v === y[i]);
  return ['name', 'ip', 'host', 'mac', 'maker', 'vendor', 'model'].every(k => str(a[k]) === str(b[k])) &&
    same(kindsOf(a), kindsOf(b)) && same(list(a.via).map(str), list(b.via).map(str)) &&
    same(list(a.links).map(l => str(obj(l).url)), list(b.links).map(l => str(obj(l).url)));
}

function rowKeys(all) {
  const seen = new Map();
  return all.map(d => {
    const ip = str(d.ip), k = seen.get(ip) || 0;
    seen.set(ip, k + 1);
    return k ? ip + '\n' + k : ip;
  });
}

// Makes the rows of every device that needs one anew and puts the rows into
// their blocks in the table's order. Nothing happens while the devices, the
// sort, the library, this computer's addresses and which devices are new
// stay as they were.
function syncRows(all) {
  const from = [all, view.lib, view.notesRev, JSON.stringify(list(obj(view.state.computer).interfaces)), view.presenceRev];
  const last = rowCache.from;
  if (last && from.every((v, i) => v === last[i])) return;
  rowCache.from = from;
  const now = Date.now(), keys = rowKeys(all), facts = all.map(d => rowFacts(d, now)), fresh = new Map();
  all.forEach((d, i) => {
    const c = rowCache.rows.get(keys[i]), f = facts[i];
    if (c && sameFacts(c, f) && (c.d === d || sameRow(c.d, d))) c.d = d;
    else fresh.set(keys[i], Object.assign(f, { d, h: rowHeight(d, f) }));
  });
  if (2 * fresh.size > keys.length) remakeAll(all.map((d, i) => Object.assign(facts[i], { d, h: rowHeight(d, facts[i]) })), keys);
  else patchRows(fresh, keys);
  rowCache.anyManuals = facts.some(f => f.n > 0);
  rowCache.anyPresence = facts.some(f => f.st !== '');
}

// Makes the rows of `fresh` (key -> { d, ...rowFacts, h }), forgets the rows
// of devices gone and puts the rows of `keys` into their blocks.
function patchRows(fresh, keys) {
  if (fresh.size) {
    const made = document.createElement('div');
    setHTML(made, Array.from(fresh.values(), r => rowHTML(r.d, r)));
    const els = Array.from(made.children);
    let i = 0;
    for (const [k, r] of fresh) rowCache.rows.set(k, Object.assign(r, { el: els[i++] }));
  }
  if (rowCache.rows.size > keys.length) {
    const live = new Set(keys);
    for (const k of rowCache.rows.keys()) if (!live.has(k)) rowCache.rows.delete(k);
  }
  placeBlocks(keys.map(k => rowCache.rows.get(k)));
}

// Makes every row of `rows` ({ d, ...rowFacts, h }, one per key) anew, in
// its block, from one run of markup: when most rows are new, that is quicker
// than making them apart and moving them in.
function remakeAll(rows, keys) {
  const box = $('rows'), markup = [];
  for (let i = 0; i < rows.length; i += ROW_BLOCK) markup.push(html`<div>`, rows.slice(i, i + ROW_BLOCK).map(r => rowHTML(r.d, r)), html`</div>`);
  setHTML(box, markup);
  rowCache.rows.clear();
  rowCache.blocks = Array.from(box.children, (el, b) => {
    const part = rows.slice(b * ROW_BLOCK, (b + 1) * ROW_BLOCK);
    part.forEach((r, i) => { r.el = el.children[i]; rowCache.rows.set(keys[b * ROW_BLOCK + i], r); });
    return { el, rows: part, shown: null, shownHeight: 0 };
  });
}

// The row shown for an address, or null.
function shownRow(ip) {
  return ip === null ? null : $('rows').querySelector('.tr:not([hidden])[data-ip="' + CSS.escape(ip) + '"]');
}

// Gives each block its ROW_BLOCK rows of `rows`, as its children.
function placeBlocks(rows) {
  const box = $('rows'), blocks = rowCache.blocks;
  const count = Math.ceil(rows.length / ROW_BLOCK);
  for (let b = 0; b < count; b++) {
    const part = rows.slice(b * ROW_BLOCK, (b + 1) * ROW_BLOCK);
    let block = blocks[b];
    if (!block) {
      block = blocks[b] = { el: document.createElement('div'), rows: [], shown: [], shownHeight: 0 };
      box.append(block.el);
    }
    if (block.rows.length !== part.length || part.some((r, i) => block.rows[i] !== r)) {
      block.el.replaceChildren(...part.map(r => r.el));
      block.rows = part;
      block.shown = null;
    }
  }
  while (blocks.length > count) blocks.pop().el.remove();
}

// Shows in each block the rows that pass and hides the others.
// `top` is where the rows begin in the window.
function filterRows(pass, top) {
  let changed = false;
  for (const block of rowCache.blocks) {
    const want = block.rows.filter(r => pass(r.d));
    if (block.shown && block.shown.length === want.length && want.every((r, i) => block.shown[i] === r)) continue;
    showOnly(block, want);
    changed = true;
  }
  if (changed) skipFarBlocks(top);
}

// The style lays out a block's rows while the block is near the view, and
// learns which blocks are near only after a frame is drawn. After a filter,
// the blocks that were near before (say, a screenful of blocks that held a
// row each) would all be laid out with every row they now show. So for the
// next frame the blocks that, by their rows' heights, now stand far from the
// view are skipped outright (class "far", under the style sheet #skip-far);
// then that sheet is switched off and the style's own test takes over,
// without a change to any block. A block that shows no row stays skipped, at
// no height (class "none").
function skipFarBlocks(top) {
  const run = ++rowCache.skipRun, margin = innerHeight, sheet = $('skip-far').sheet;
  let y = top;
  for (const block of rowCache.blocks) {
    const h = block.shownHeight;
    block.el.classList.toggle('none', !h);
    block.el.classList.toggle('far', h > 0 && (y + h < -margin || y > innerHeight + margin));
    y += h;
  }
  sheet.disabled = false;
  requestAnimationFrame(() => setTimeout(() => { if (run === rowCache.skipRun) sheet.disabled = true; }, 0));
}

// Hides the rows of the block that are not in `want`, touching only the rows
// that change. Out of view, the block stands at about the height of its
// shown rows.
function showOnly(block, want) {
  const keep = new Set(want);
  for (const r of block.rows) {
    const hide = !keep.has(r);
    if (r.el.hidden !== hide) r.el.hidden = hide;
  }
  block.shown = want;
  block.shownHeight = want.reduce((h, r) => h + r.h, 0);
  block.el.style.containIntrinsicBlockSize = block.shownHeight + 'px';
}

// A row that had the focus and was made anew passes the focus on to its new
// element.
function renderRows() {
  const box = $('rows'), active = document.activeElement;
  const focused = active && box.contains(active) ? active.closest('.tr[data-ip]') : null;
  const top = box.getBoundingClientRect().top;   // read before anything changes, so no layout is forced
  syncRows(sorted());
  filterRows(listFilter(), top);
  if (focused && !focused.isConnected) {
    const row = shownRow(focused.dataset.ip);
    if (row) row.focus({ preventScroll: true });
  }
  keepCursor();
  $('tbl').classList.toggle('no-man', !rowCache.anyManuals);
  $('tbl').classList.toggle('has-st', rowCache.anyPresence);
  for (const th of document.querySelectorAll('#heads [data-sort]')) {
    if (th.dataset.sort === view.sortKey) th.setAttribute('aria-sort', view.sortDir > 0 ? 'ascending' : 'descending');
    else th.removeAttribute('aria-sort');
  }
  renderEmpty();
}

// The message under the table when no row shows. With no network at all, it
// is what the Troubleshoot tab says about this computer.
function renderEmpty() {
  const empty = $('empty'), c = obj(view.state.computer);
  if ($('rows').querySelector('.tr:not([hidden])')) { empty.hidden = true; empty.textContent = ''; return; }
  empty.hidden = false;
  if (obj(view.state.scan).running === true) empty.textContent = 'Looking for devices\u2026';
  else if (devs().length) empty.textContent = 'Nothing matches that filter.';
  else if (Array.isArray(c.interfaces) && !c.interfaces.length && list(c.findings).length) setHTML(empty, list(c.findings).map(findingHTML));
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
  const lines = [['Name', 'IP', 'MAC', 'Host', 'Type', 'Maker', 'Model', 'Found by', 'Open ports', 'Web page', 'Manuals', 'First seen', 'Gone since']];
  for (const d of visible()) {
    const first = obj(list(d.links)[0]);
    lines.push([str(d.name), str(d.ip), str(d.mac), str(d.host), kindsOf(d).join(' '), makerOf(d), str(d.model),
      list(d.via).map(str).join(' '), list(d.ports).map(str).join(' '), str(first.url),
      manualsFor(d).map(m => str(m.title)).join('; '), str(d.firstSeen), str(d.goneSince)]);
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
