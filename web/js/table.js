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
    t = [d.name, d.host, d.ip, d.mac, d.maker, d.model].map(str)
      .concat([kindsOf(d).join(' '), list(d.services).map(s => str(obj(s).name)).join(' ')]).join(' ').toLowerCase();
    searchCache.set(d, t);
  }
  return t;
}
const SORT_KEYS = {
  ip: d => ipNum(d.ip),
  name: d => str(d.name).toLowerCase(),
  kind: d => kindsOf(d).join(','),
  maker: d => str(d.maker) + str(d.model),
  via: d => list(d.via).map(str).join(','),
};
function visible() {
  const q = ($('q') ? $('q').value : '').trim().toLowerCase();
  const keyFn = SORT_KEYS[view.sortKey] || SORT_KEYS.ip;
  const rows = [];
  for (const d of devs()) {
    if (view.filter !== 'All' && kindsOf(d).indexOf(view.filter) < 0) continue;
    if (q && searchText(d).indexOf(q) < 0) continue;
    rows.push({ d, k: keyFn(d), n: ipNum(d.ip) });
  }
  const dir = view.sortDir;
  rows.sort((a, b) => a.k < b.k ? -dir : a.k > b.k ? dir : a.n - b.n);
  return rows.map(r => r.d);
}

function tags(d) { return joinHTML(kindsOf(d).map(k => html`<span class="tag k-${k}">${k}</span>`), ' '); }

function rowHTML(d) {
  const name = str(d.name), ip = str(d.ip), host = str(d.host), mac = str(d.mac);
  const maker = [str(d.maker), str(d.model)].filter(Boolean).join(' \u00b7 ');
  const n = view.lib.manuals.length ? manualsFor(d).length : 0;
  const sub = text => text ? html`<div class="sub">${text}</div>` : '';
  const self = isSelf(d) ? html`<span class="tag self">This computer</span>` : '';
  return html`<div class="tr" role="row" tabindex="0" data-ip="${ip}">${[
    html`<div role="cell" class="nm">${name || ip}${self}${host !== name ? sub(host) : ''}</div>`,
    html`<div role="cell" class="mono">${ip}${sub(mac)}</div>`,
    html`<div role="cell">${tags(d)}</div>`,
    html`<div role="cell" class="c-maker${maker ? '' : ' muted'}">${maker || 'Unknown'}</div>`,
    html`<div role="cell" class="c-via muted">${list(d.via).map(str).join(', ')}</div>`,
    html`<div role="cell" class="c-man mcount">${n ? plural(n, 'manual') : ''}</div>`,
  ]}</div>`;
}

function renderRows() {
  const rows = visible();
  const blocks = [];
  for (let i = 0; i < rows.length; i += ROW_BLOCK) blocks.push(html`<div>${rows.slice(i, i + ROW_BLOCK).map(rowHTML)}</div>`);
  setHTML($('rows'), blocks);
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
function csvValue(v) {
  v = v === undefined || v === null ? '' : String(v);
  if (/^[=+\-@]/.test(v)) v = "'" + v;
  if (/[",\n]/.test(v)) v = '"' + v.replace(/"/g, '""') + '"';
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
