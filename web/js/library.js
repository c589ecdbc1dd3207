// The manuals library: the Manuals tab, the manuals and notes that belong to a
// device, and removing a manual. Owns view.lib and view.folder.

async function loadLib() {
  const r = obj(await api('/api/library'));
  const l = obj(r.library);
  view.lib = { manuals: list(l.manuals).filter(m => m && typeof m === 'object' && !Array.isArray(m)), notes: obj(l.notes) };
  view.folder = str(r.folder);
  $('c-man').textContent = view.lib.manuals.length ? String(view.lib.manuals.length) : '';
  renderLib();
  renderRows();
  if (view.openIP !== null) {
    renderDeviceManuals();
    const ta = $('dnote');
    if (ta && ta.value === '' && document.activeElement !== ta) ta.value = noteOf(findDev(view.openIP));
  }
}

function same(a, b) { return str(a).trim().toLowerCase() === str(b).trim().toLowerCase(); }
function manualsFor(d) {
  const key = keyOf(d), ip = str(d.ip);
  return view.lib.manuals.filter(m => m.scope === 'device'
    ? (str(m.device) === key || str(m.device) === ip)
    : (str(m.model) !== '' && same(m.model, d.model) && (!str(m.maker) || !str(d.maker) || same(m.maker, d.maker))));
}
function noteOf(d) {
  const n = obj(view.lib.notes);
  for (const k of [keyOf(d), str(d.ip)]) {
    if (Object.prototype.hasOwnProperty.call(n, k) && str(n[k]) !== '') return str(n[k]);
  }
  return '';
}

function fmtSize(n) {
  n = +n || 0;
  if (n > 1048576) return (n / 1048576).toFixed(1) + ' MB';
  return Math.max(1, Math.round(n / 1024)) + ' KB';
}
function manualRow(m) {
  const isFile = str(m.file) !== '';
  const what = m.scope === 'model' ? [str(m.maker), str(m.model)].filter(Boolean).join(' ') : (str(m.label) || str(m.device));
  const details = (isFile ? str(m.orig) + (m.size ? ' \u00b7 ' + fmtSize(m.size) : '') : 'Link \u00b7 ' + noScheme(m.url).slice(0, 60)) +
    ' \u00b7 added ';
  const open = isFile
    ? html`<a class="btn sm" href="/manual/${encodeURIComponent(str(m.id))}?t=${encodeURIComponent(view.token)}" target="_blank" rel="noopener noreferrer">Open</a>`
    : html`<button type="button" class="sm" data-open="${m.url}">Open link</button>`;
  const remove = html`<button type="button" class="sm danger" data-needs-app data-remove="${m.id}" aria-label="Remove ${m.title}">Remove</button>`;
  return html`<div class="manual"><div class="what"><b>${m.title}</b><div class="meta">${what} \u2014 ${details}<span class="tok">${m.added}</span></div></div>${open}${remove}</div>`;
}
function renderLib() {
  const key = m => str(m.maker) + str(m.model) + str(m.title);
  const sorted = view.lib.manuals.slice().sort((a, b) => key(a).localeCompare(key(b)));
  const models = sorted.filter(m => m.scope === 'model'), others = sorted.filter(m => m.scope !== 'model');
  setHTML($('lib-model'), models.length ? models.map(manualRow) : html`<div class="muted">None yet. Open a device and attach its manual.</div>`);
  setHTML($('lib-device'), others.length ? others.map(manualRow) : html`<div class="muted">None yet.</div>`);
}
function removeManual(id) {
  if (!confirm('Remove this manual from this computer?')) return;
  post('/api/manuals/delete?id=' + encodeURIComponent(id))
    .then(() => loadLib().catch(() => {}).then(renderDeviceManuals))
    .catch(e => toast(e.message));
}
