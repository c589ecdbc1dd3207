// ---- wiring ----
function wire() {
  $('upd').addEventListener('click', checkForUpdates);
  $('theme').addEventListener('click', switchTheme);
  $('quit').addEventListener('click', quit);
  const scanAction = path => () => post(path).then(poll).catch(() => {});
  $('scan').addEventListener('click', scanAction('/api/scan'));
  $('deep').addEventListener('click', scanAction('/api/scan?deep=1'));
  $('stop').addEventListener('click', scanAction('/api/stop'));
  for (const t of document.querySelectorAll('[role="tab"]')) t.addEventListener('click', () => selectTab(t.dataset.tab));
  $('chips').addEventListener('click', e => {
    const c = e.target.closest('.chip');
    if (!c) return;
    filter = c.dataset.kind;
    renderChips();
    renderRows();
  });
  $('q').addEventListener('input', renderRows);
  $('csv').addEventListener('click', exportCSV);
  $('heads').addEventListener('click', e => {
    const th = e.target.closest('[data-sort]');
    if (!th) return;
    if (th.dataset.sort === sortKey) sortDir = -sortDir;
    else { sortKey = th.dataset.sort; sortDir = 1; }
    renderRows();
  });
  $('rows').addEventListener('click', e => { const tr = e.target.closest('.tr[data-ip]'); if (tr) openDevice(tr.dataset.ip); });
  $('rows').addEventListener('keydown', e => {
    if (e.key !== 'Enter') return;
    const tr = e.target.closest('.tr[data-ip]');
    if (tr && e.target === tr) { e.preventDefault(); openDevice(tr.dataset.ip); }
  });
  $('openfolder').addEventListener('click', () => post('/api/open-folder').then(() => toast('Opened ' + folder)).catch(() => {}));
  $('checkform').addEventListener('submit', e => {
    e.preventDefault();
    const ip = $('checkip').value.trim();
    const out = $('checkout');
    if (!/^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(ip)) {
      out.innerHTML = '<div class="muted">Type an address like 192.168.1.50.</div>';
      return;
    }
    runCheck(ip, out, devs().find(d => str(d.ip) === ip) || null);
  });
  const dlg = $('dlg');
  $('dclose').addEventListener('click', () => dlg.close());
  dlg.addEventListener('close', () => {
    openIP = null;
    const host = $('toasts'), inner = $('dtoasts');
    if (host && inner) host.append(...inner.childNodes);
  });
  dlg.addEventListener('click', e => { if (e.target === dlg) dlg.close(); });
  // Links to open, tabs to switch to, guides and removals, wherever they are drawn.
  document.addEventListener('click', e => {
    const t = e.target.closest('[data-open],[data-go],[data-guide],[data-remove]');
    if (!t) return;
    if (t.hasAttribute('data-open')) { e.preventDefault(); openLink(t.getAttribute('data-open')); }
    else if (t.hasAttribute('data-go')) { e.preventDefault(); selectTab(t.getAttribute('data-go')); }
    else if (t.hasAttribute('data-guide')) { e.preventDefault(); showGuide(t.getAttribute('data-guide')); }
    else removeManual(t.getAttribute('data-remove'));
  });
}

renderGuides();
wire();
renderLib();
poll();
loadLib().catch(() => {});
setInterval(poll, 1500);
setInterval(() => { post('/api/ping').catch(() => {}); }, 15000);
