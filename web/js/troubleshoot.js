// ---- troubleshoot ----
function findingHTML(f) {
  f = obj(f);
  const level = str(f.level);
  const cls = level === 'ok' || level === 'warn' || level === 'bad' ? level : 'other';
  const word = level === 'ok' ? 'OK' : level === 'warn' ? 'Check' : 'Problem';
  return '<div class="finding ' + cls + '"><span class="lvl">' + word + '</span><b>' + esc(f.text) + '</b>' +
    (str(f.fix) ? '<div class="fix">' + esc(f.fix) + '</div>' : '') + '</div>';
}
function renderComputer() {
  const c = obj(state.computer);
  const j = JSON.stringify(c);
  if (j === lastComputer) return;
  lastComputer = j;
  const ifaces = list(c.interfaces).map(obj).map(i =>
    '<div class="iface"><span class="mono iname">' + esc(i.name) + '</span><span class="mono">' + esc(i.ip) +
    ' <span class="muted">(' + esc(i.subnet) + ')</span></span>' +
    (i.vpn === true ? '<span class="tag">VPN?</span>' : '') + (i.linkLocal === true ? '<span class="tag ll">Self-assigned</span>' : '') + '</div>');
  $('computer').innerHTML = list(c.findings).map(findingHTML).join('') + (ifaces.length ? '<div class="ifaces">' + ifaces.join('') + '</div>' : '');
}
function portHTML(p) {
  p = obj(p);
  const st = str(p.state);
  const word = st === 'open' ? 'Open' : st === 'closed' ? 'Closed (device answered)' : 'No answer';
  return '<div class="port"><span class="mono pnum">' + esc(p.port) + '</span><span class="plabel">' + esc(p.label) + '</span>' +
    '<span class="' + (st === 'open' ? '' : 'muted') + '">' + word + (st !== 'no answer' ? ' \u00b7 ' + esc(p.ms) + ' ms' : '') + '</span></div>';
}
let checkRuns = 0;
async function runCheck(ip, area, device) {
  // Only the latest check in an area may draw there; a slower earlier one is dropped.
  const run = String(++checkRuns);
  area.dataset.run = run;
  area.innerHTML = '<div class="muted">Checking ' + esc(ip) + '\u2026</div>';
  let r;
  try {
    r = obj(await post('/api/check?ip=' + encodeURIComponent(ip)));
    if (!Array.isArray(r.findings) || !Array.isArray(r.ports)) throw new Error('The check answer could not be read.');
  } catch (e) {
    if (area.dataset.run === run) area.innerHTML = '<div class="muted">' + esc(e.message) + '</div>';
    return;
  }
  if (area.dataset.run !== run) return;
  let html = r.findings.map(findingHTML).join('') + '<div class="ports">' + r.ports.map(portHTML).join('') + '</div>';
  if (device) {
    const ids = [];
    for (const k of kindsOf(device)) { const g = GUIDE_FOR[k]; if (g && ids.indexOf(g) < 0) ids.push(g); }
    if (ids.length) {
      html += '<div>More for this kind of device: ' + ids.map(id =>
        '<a href="#" data-guide="' + id + '">' + esc(GUIDES.find(g => g.id === id).title) + '</a>').join(', ') + '.</div>';
    }
    if (manualsFor(device).length) html += '<div class="muted">The attached manual above usually has the default address and reset steps.</div>';
  }
  area.innerHTML = html;
}
function renderGuides() {
  $('guides').innerHTML = GUIDES.map((g, i) =>
    '<details class="guide" id="g-' + g.id + '"' + (i === 0 ? ' open' : '') + '><summary>' + esc(g.title) + '</summary><ol>' +
    g.items.map(t => '<li>' + t + '</li>').join('') + '</ol></details>').join('');
}
function showGuide(id) {
  const dlg = $('dlg');
  if (dlg.open) dlg.close();
  selectTab('fix');
  const sec = $('g-' + id);
  if (!sec) return;
  sec.open = true;
  sec.scrollIntoView({ block: 'start' });
}

