// ---- library ----
async function loadLib() {
  const r = obj(await api('/api/library'));
  const l = obj(r.library);
  lib = { manuals: list(l.manuals).filter(m => m && typeof m === 'object' && !Array.isArray(m)), notes: obj(l.notes) };
  folder = str(r.folder);
  $('c-man').textContent = lib.manuals.length ? String(lib.manuals.length) : '';
  renderLib();
  renderRows();
  if (openIP !== null) {
    renderDeviceManuals();
    const ta = $('dnote');
    if (ta && ta.value === '' && document.activeElement !== ta) ta.value = noteOf(findDev(openIP));
  }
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
    ' \u00b7 added ' + str(m.added);
  const open = isFile
    ? '<a class="btn sm" href="/manual/' + encodeURIComponent(str(m.id)) + '?t=' + encodeURIComponent(token) + '" target="_blank" rel="noopener noreferrer">Open</a>'
    : '<button type="button" class="sm" data-open="' + esc(m.url) + '">Open link</button>';
  return '<div class="manual"><div class="what"><b>' + esc(m.title) + '</b><div class="meta">' + esc(what) + ' \u2014 ' + esc(details) + '</div></div>' +
    open + '<button type="button" class="sm danger" data-remove="' + esc(m.id) + '" aria-label="Remove ' + esc(m.title) + '">Remove</button></div>';
}
function renderLib() {
  const key = m => str(m.maker) + str(m.model) + str(m.title);
  const sorted = lib.manuals.slice().sort((a, b) => key(a).localeCompare(key(b)));
  const models = sorted.filter(m => m.scope === 'model'), others = sorted.filter(m => m.scope !== 'model');
  $('lib-model').innerHTML = models.length ? models.map(manualRow).join('') : '<div class="muted">None yet. Open a device and attach its manual.</div>';
  $('lib-device').innerHTML = others.length ? others.map(manualRow).join('') : '<div class="muted">None yet.</div>';
}
function removeManual(id) {
  if (!confirm('Remove this manual from this computer?')) return;
  post('/api/manuals/delete?id=' + encodeURIComponent(id))
    .then(() => loadLib().catch(() => {}).then(renderDeviceManuals))
    .catch(e => toast(e.message));
}

