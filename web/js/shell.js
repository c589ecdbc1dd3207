// The page's frame: header buttons (update check, theme, quit), tabs, links
// opened through the program, the wiring of every control, and the start.
// Comes last: its top-level statements start the page. Owns view.closed.

function currentTheme() {
  return document.documentElement.dataset.theme || (matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark');
}
function switchTheme() {
  const next = currentTheme() === 'light' ? 'dark' : 'light';
  document.documentElement.dataset.theme = next;
  try { localStorage.setItem('tarn-theme', next); } catch (e) {}
  showTheme();
}
// The theme button shows the theme in use; its name begins with the same word.
function showTheme() {
  const light = currentTheme() === 'light', word = light ? 'Light' : 'Dark', b = $('theme');
  setHTML(b, html`<span aria-hidden="true">${light ? '\u2600\ufe0e' : '\u263e\ufe0e'}</span> ${word}`);
  b.setAttribute('aria-label', word + ' theme: switch light or dark');
}
function selectTab(name) {
  for (const t of document.querySelectorAll('[role="tab"]')) {
    const on = t.dataset.tab === name;
    t.setAttribute('aria-selected', String(on));
    t.tabIndex = on ? 0 : -1;
    $('p-' + t.dataset.tab).hidden = !on;
  }
}
function openLink(url) {
  post('/api/open?u=' + encodeURIComponent(url)).catch(e => toast(e.message));
}
function quit() {
  post('/api/quit').then(() => {
    view.closed = true;
    const dlg = $('dlg');
    if (dlg && dlg.open) dlg.close();
    setHTML(document.body, html`<div class="closed"><h1>Scanner closed</h1><div class="muted">You can close this tab.</div></div>`);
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
      const more = notes ? html` ${notes}` : '';
      setHTML($('banner'), html`<div class="banner" role="status"><div class="txt"><b>Version ${r.latest} is available.</b>${more}</div><button type="button" class="primary sm" data-open="${r.page}">Download</button></div>`);
    }
  } catch (e) {
    toast(e.message);
  } finally {
    b.disabled = false;
    b.textContent = 'Check for updates';
  }
}


// The toolbar and the table's header stay in view while the list scrolls;
// the header stands below the toolbar, whose height changes as it wraps.
function stickyBar() {
  const bar = document.querySelector('#p-dev .bar'), panel = $('p-dev');
  const set = () => panel.style.setProperty('--bar-h', bar.offsetHeight + 'px');
  new ResizeObserver(set).observe(bar);
  set();
}

// ---- wiring and start ----
function wire() {
  $('upd').addEventListener('click', checkForUpdates);
  $('theme').addEventListener('click', switchTheme);
  matchMedia('(prefers-color-scheme: light)').addEventListener('change', showTheme);
  $('quit').addEventListener('click', quit);
  const scanAction = path => () => post(path).then(poll).catch(() => {});
  $('scan').addEventListener('click', scanAction('/api/scan'));
  $('deep').addEventListener('click', scanAction('/api/scan?deep=1'));
  $('stop').addEventListener('click', scanAction('/api/stop'));
  for (const t of document.querySelectorAll('[role="tab"]')) t.addEventListener('click', () => selectTab(t.dataset.tab));
  $('chips').addEventListener('click', e => {
    const c = e.target.closest('.chip');
    if (!c) return;
    view.filter = c.dataset.kind;
    renderChips();
    renderRows();
  });
  $('q').addEventListener('input', renderRows);
  $('csv').addEventListener('click', exportCSV);
  $('heads').addEventListener('click', e => {
    const th = e.target.closest('[data-sort]');
    if (!th) return;
    if (th.dataset.sort === view.sortKey) view.sortDir = -view.sortDir;
    else { view.sortKey = th.dataset.sort; view.sortDir = 1; }
    renderRows();
  });
  wireGrid();
  wireWatch();
  stickyBar();
  $('openfolder').addEventListener('click', () => post('/api/open-folder').then(() => toast('Opened ' + view.folder)).catch(() => {}));
  $('checkform').addEventListener('submit', e => {
    e.preventDefault();
    const ip = $('checkip').value.trim();
    const out = $('checkout');
    if (!/^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(ip)) {
      setHTML(out, html`<div class="muted">Type an address like 192.168.1.50.</div>`);
      return;
    }
    runCheck(ip, out, devs().find(d => str(d.ip) === ip) || null);
  });
  const dlg = $('dlg');
  $('dclose').addEventListener('click', () => dlg.close());
  dlg.addEventListener('close', () => {
    // The focus goes back to the device's row, which a poll may have made anew.
    const ip = view.openIP;
    view.openIP = null;
    const row = shownRow(ip);
    const a = document.activeElement;
    if (row && (!a || a === document.body || dlg.contains(a))) focusRow(row);
    const host = $('toasts'), inner = $('dtoasts');
    if (host && inner) host.append(...inner.childNodes);
  });
  dlg.addEventListener('click', e => { if (e.target === dlg) dlg.close(); });
  // Links to open, tabs to switch to, guides and removals, wherever they are drawn.
  document.addEventListener('click', e => {
    const t = e.target.closest('[data-open],[data-go],[data-guide],[data-remove],button.copy');
    if (!t) return;
    if (t.classList.contains('copy')) copyText(t.previousElementSibling.textContent);
    else if (t.hasAttribute('data-open')) { e.preventDefault(); openLink(t.getAttribute('data-open')); }
    else if (t.hasAttribute('data-go')) { e.preventDefault(); selectTab(t.getAttribute('data-go')); }
    else if (t.hasAttribute('data-guide')) { e.preventDefault(); showGuide(t.getAttribute('data-guide')); }
    else removeManual(t.getAttribute('data-remove'));
  });
}

renderGuides();
showTheme();
wire();
renderLib();
poll();
loadLib().catch(() => {});
setInterval(poll, 1500);
setInterval(() => { post('/api/ping').catch(() => {}); }, 15000);
