// The page's state, its requests to the program and the poll of /api/state.
// Everything the page changes as it runs lives in `view`; the other parts read
// it and change only the fields named as theirs.

const NOT_RUNNING = 'The scanner app is not running. Open it again from your Applications or Start menu.';

const view = {
  token: '',                                         // this run's token, from the address or the tab's storage
  state: { devices: [], scan: {}, computer: {} },    // the last state answer taken (poll)
  lastText: null,                                    // its text, to skip an answer that did not change (poll)
  known: new Map(),                                  // address -> each device object of that answer (poll)
  drawn: null,                                       // { devices, running, nets } the table last drew, null before (poll)
  lastComputer: null,                                // the computer block last drawn (troubleshoot)
  lib: { manuals: [], notes: {} },                   // manuals and notes (library; notes also the dialog)
  notesRev: 0,                                       // counts changes to lib.notes made in place (dialog)
  folder: '',                                        // where the manuals are kept (library)
  filter: 'All', sortKey: 'ip', sortDir: 1,          // the table's kind chip and sort (table)
  presence: '',                                      // 'gone' or 'new' to list only those devices, else '' (watch)
  presenceRev: 0,                                    // counts changes to which devices are new (watch)
  watchAsk: null,                                    // the interval just asked of the program, 0 to stop, till it answers (watch)
  notice: null,                                      // { text, until }: a failed action's message for the status line (state)
  openIP: null,                                      // the device the dialog shows, or null (dialog)
  cursorIP: null,                                    // the row that holds the table's tab stop (grid)
  offline: false,                                    // true while the program does not answer (poll)
  closed: false,                                     // true once the program was told to quit (shell)
  checkRuns: 0,                                      // connection checks started, newest draws (troubleshoot)
};
// The page tests look at the open device under this name.
Object.defineProperty(window, 'openIP', { get: () => view.openIP });

function devs() { return list(view.state.devices); }

// ---- token and requests ----
(function takeToken() {
  const hadFragment = location.href.indexOf('#') >= 0;
  view.token = location.hash.replace(/^#/, '');
  if (view.token) { try { sessionStorage.setItem('scan-token', view.token); } catch (e) {} }
  else { try { view.token = sessionStorage.getItem('scan-token') || ''; } catch (e) { view.token = ''; } }
  if (hadFragment) { try { history.replaceState(null, '', '/'); } catch (e) {} }
})();

async function request(path, opts) {
  opts = opts || {};
  const headers = Object.assign({}, opts.headers || {}, { 'X-Token': view.token });
  const res = await fetch(path, Object.assign({}, opts, { headers }));
  if (!res.ok) {
    let text = '';
    try { text = (await res.text()).trim(); } catch (e) {}
    throw new Error(text || 'Error ' + res.status);
  }
  return res;
}
async function api(path, opts) { return (await request(path, opts)).json(); }
function post(path, body) { return api(path, body === undefined ? { method: 'POST' } : { method: 'POST', body }); }

// ---- derived values ----
function kindsOf(d) { const k = list(d.kinds).map(str); return k.length ? k : ['Other']; }
function ipNum(ip) {
  const p = str(ip).split('.');
  let n = 0;
  for (let i = 0; i < 4; i++) n = n * 256 + ((+p[i]) || 0);
  return n;
}
function isSelf(d) { return list(obj(view.state.computer).interfaces).some(i => i && str(i.ip) === str(d.ip) && str(d.ip) !== ''); }
function keyOf(d) { return str(d.mac) || str(d.ip); }
// The ranges of this computer's networks (ranges.js), read once per answer.
const rangeMemo = { from: undefined, ranges: null };
function localRanges() {
  const ifaces = obj(view.state.computer).interfaces;
  if (ifaces !== rangeMemo.from) Object.assign(rangeMemo, { from: ifaces, ranges: rangesOf(list(ifaces).map(i => str(obj(i).subnet))) });
  return rangeMemo.ranges;
}
// A device this computer can hear but whose address lies in none of its networks.
function isOtherRange(d) { return otherRange(str(d.ip), localRanges()); }
// The hardware addresses that answer at a device's address, when more than one does; else none.
function clashOf(d) {
  if (!Array.isArray(d.macs) || d.macs.length < 2) return [];
  const macs = Array.from(new Set(d.macs.map(str).filter(m => m !== '')));
  return macs.length > 1 ? macs : [];
}
function findDev(ip) { return devs().find(d => d && str(d.ip) === ip) || { ip: ip }; }

// ---- polling ----
function setStatus(text) { const s = $('status'); if (s && s.textContent !== text) s.textContent = text; }
// A failed action's message takes the status line for ten seconds.
function showNotice(text) {
  view.notice = { text, until: Date.now() + 10000 };
  showScan();
}

async function poll() {
  let text;
  try { text = await (await request('/api/state')).text(); }
  catch (e) { if (!view.closed) setOnline(false); return; }
  if (view.closed) return;
  view.offline = false;   // so that the answer draws its own status line and buttons
  setOnline(applyState(text));
}

// While the program does not answer: the not-running sentence in the status
// line and as a banner over the list, the list greyed, and every control
// that needs the program (marked data-needs-app) disabled. The next answer
// restores them.
function setOnline(on) {
  view.offline = !on;
  if (!on) setStatus(NOT_RUNNING);
  if (document.body.classList.contains('offline') !== on) return;
  document.body.classList.toggle('offline', !on);
  const down = $('down');
  if (on) down.textContent = '';
  else setHTML(down, html`<div class="banner bad" role="alert"><div class="txt">${NOT_RUNNING}</div></div>`);
  needsApp(document);
  showScan();
}
// Disables or enables the controls under `root` that need the program.
function needsApp(root) {
  for (const el of root.querySelectorAll('[data-needs-app]')) el.disabled = view.offline;
}

// Takes one state answer; false when it cannot be used. A device equal to
// the one at its address in the last answer keeps that answer's object, so
// that what was made from it (its row, its search text) still holds, and an
// unchanged list is seen at once.
function applyState(text) {
  if (text === view.lastText) { showScan(); redraw(false); return true; }  // nothing changed, but time may end a device's newness
  let s;
  try { s = JSON.parse(text); } catch (e) { return false; }
  if (!s || typeof s !== 'object' || Array.isArray(s)) return false;
  s.devices = list(s.devices).filter(d => d && typeof d === 'object' && !Array.isArray(d)).map(d => {
    const before = view.known.get(str(d.ip));
    return before !== undefined && sameJSON(before, d) ? before : d;
  });
  view.known = new Map(s.devices.map(d => [str(d.ip), d]));
  view.state = s;
  view.lastText = text;
  showScan();
  // This computer's networks decide which row is this computer and which devices lie in another range.
  const running = obj(view.state.scan).running === true, nets = JSON.stringify(list(obj(s.computer).interfaces)), drawn = view.drawn;
  const moved = !drawn || drawn.running !== running || drawn.nets !== nets || drawn.devices.length !== s.devices.length ||
    s.devices.some((d, i) => d !== drawn.devices[i]);
  if (moved) view.drawn = { devices: s.devices, running, nets };
  redraw(moved);
  renderComputer();
  return true;
}

// Draws the chips, the rows and the open dialog's facts again when the list
// moved, the rows and the dialog when only which devices are new did.
function redraw(moved) {
  const fresh = notePresence();
  if (!moved && !fresh) return;
  if (moved) renderChips();
  renderRows();
  if (view.openIP !== null && !typingInDialog()) refreshDialogFacts();
}

// Whether two values read from JSON are equal.
function sameJSON(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJSON(a[i], b[i])) return false;
    return true;
  }
  let keys = 0;
  for (const k in a) {
    if (!Object.hasOwn(b, k) || !sameJSON(a[k], b[k])) return false;
    keys++;
  }
  for (const k in b) keys--;
  return keys === 0;
}

function showScan() {
  const scan = obj(view.state.scan);
  const running = scan.running === true;
  const done = +scan.done || 0, total = +scan.total || 0;
  $('scan').disabled = running || view.offline;
  $('deep').disabled = running || view.offline;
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
    if (str(scan.phase)) text += ' \u00b7 ' + str(scan.phase);  // why a deep scan stopped early
  }
  if (view.notice && Date.now() > view.notice.until) view.notice = null;
  if (!view.offline) setStatus(view.notice ? view.notice.text : text);
  showWatch();
  const c = $('c-dev');
  if (c) c.textContent = devs().length ? String(devs().length) : '';
}

function typingInDialog() {
  const a = document.activeElement;
  return !!a && (a.id === 'dnote' || !!a.closest('#dattach'));
}
