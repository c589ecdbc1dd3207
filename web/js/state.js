// ---- polling ----
function setStatus(text) { const s = $('status'); if (s && s.textContent !== text) s.textContent = text; }

async function poll() {
  let text;
  try { text = await (await request('/api/state')).text(); }
  catch (e) { if (!closed) setStatus(NOT_RUNNING); return; }
  if (closed) return;
  if (!applyState(text)) setStatus(NOT_RUNNING);
}

// Takes one state answer; false when it cannot be used.
function applyState(text) {
  if (text === lastText) { showScan(); return true; }  // nothing changed at all
  let s;
  try { s = JSON.parse(text); } catch (e) { return false; }
  if (!s || typeof s !== 'object' || Array.isArray(s)) return false;
  s.devices = list(s.devices).filter(d => d && typeof d === 'object' && !Array.isArray(d));
  state = s;
  lastText = text;
  showScan();
  const scan = obj(state.scan);
  const j = JSON.stringify([state.devices, scan.running === true]);
  if (j !== lastJSON) {
    lastJSON = j;
    renderChips();
    renderRows();
    if (openIP !== null && !typingInDialog()) refreshDialogFacts();
  }
  renderComputer();
  return true;
}

function showScan() {
  const scan = obj(state.scan);
  const running = scan.running === true;
  const done = +scan.done || 0, total = +scan.total || 0;
  $('scan').disabled = running;
  $('deep').disabled = running;
  $('stop').hidden = !running;
  $('prog').hidden = !(running && total);
  if (running && total) $('fill').style.width = (100 * done / total).toFixed(1) + '%';
  let text = '';
  if (running) {
    text = (str(scan.phase) || 'Scanning') + '\u2026';
    if (total) text += ' ' + Math.round(100 * done / total) + '%';
  } else if (scan.finished !== undefined && scan.finished !== null) {
    const n = devs().length;
    const at = new Date(str(scan.finished));
    text = 'Found ' + n + (n === 1 ? ' device' : ' devices') + ' \u00b7 last scan ' + (isNaN(at) ? str(scan.finished) : at.toLocaleTimeString());
  }
  setStatus(text);
  const c = $('c-dev');
  if (c) c.textContent = devs().length ? String(devs().length) : '';
}

function typingInDialog() {
  const a = document.activeElement;
  return !!a && (a.id === 'dnote' || !!a.closest('#dattach'));
}

