// ---- theme, tabs, links, quit, update ----
function currentTheme() {
  return document.documentElement.dataset.theme || (matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark');
}
function switchTheme() {
  const next = currentTheme() === 'light' ? 'dark' : 'light';
  document.documentElement.dataset.theme = next;
  try { localStorage.setItem('tarn-theme', next); } catch (e) {}
}
function selectTab(name) {
  for (const t of document.querySelectorAll('[role="tab"]')) {
    const on = t.dataset.tab === name;
    t.setAttribute('aria-selected', String(on));
    $('p-' + t.dataset.tab).hidden = !on;
  }
}
function openLink(url) {
  post('/api/open?u=' + encodeURIComponent(url)).catch(e => toast(e.message));
}
function quit() {
  post('/api/quit').then(() => {
    closed = true;
    const dlg = $('dlg');
    if (dlg && dlg.open) dlg.close();
    document.body.innerHTML = '<div class="closed"><h1>Scanner closed</h1><div class="muted">You can close this tab.</div></div>';
  }).catch(() => {});
}
async function checkForUpdates() {
  const b = $('upd');
  b.disabled = true;
  b.textContent = 'Checking\u2026';
  try {
    const r = obj(await api('/api/update'));
    if (r.error !== undefined && r.error !== null) toast(str(r.error) || 'Error');
    else if (r.newer !== true) toast('You have the latest version (v' + str(r.current) + ').');
    else {
      const notes = str(r.notes);
      $('banner').innerHTML = '<div class="banner" role="status"><div class="txt"><b>Version ' + esc(r.latest) + ' is available.</b>' +
        (notes ? ' ' + esc(notes) : '') + '</div><button type="button" class="primary sm" data-open="' + esc(r.page) + '">Download</button></div>';
    }
  } catch (e) {
    toast(e.message);
  } finally {
    b.disabled = false;
    b.textContent = 'Check for updates';
  }
}

