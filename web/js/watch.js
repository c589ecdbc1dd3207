// Watching the network: the Watch switch and its interval, each device's
// presence (gone, or new since the watch began), the summary line above the
// table with its filters, and the count of gone devices in the page's title.
// Owns view.presence, view.presenceRev and view.watchAsk.

const WATCH_EVERY = [15, 30, 60, 120, 300, 600];   // the interval choices, in seconds
const WATCH_DEFAULT = 30;
const NEW_FOR = 10 * 60 * 1000;                     // how long a device first seen since the watch began counts as new
const PLAIN_TITLE = document.title;

// ---- presence ----
// Time text from the program (RFC 3339) in milliseconds, NaN when it is none.
const RFC3339 = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$/;
function timeOf(v) { const s = str(v); return RFC3339.test(s) ? Date.parse(s) : NaN; }
function clockOf(ms) {
  const t = new Date(ms), two = n => String(n).padStart(2, '0');
  return two(t.getHours()) + ':' + two(t.getMinutes());
}
// The time from which a device counts as new, read once per answer.
const sinceMemo = { text: null, ms: NaN };
function sinceOf() {
  const s = str(obj(view.state.watch).since);
  if (s !== sinceMemo.text) Object.assign(sinceMemo, { text: s, ms: timeOf(s) });
  return sinceMemo.ms;
}
const firstSeenCache = new WeakMap();
function firstSeenOf(d) {
  let t = firstSeenCache.get(d);
  if (t === undefined) { t = timeOf(d.firstSeen); firstSeenCache.set(d, t); }
  return t;
}

// What a device's row says of its presence: { st: 'gone', 'new' or '', text }.
// A gone device stays gone whenever it was first seen; a device is new for
// NEW_FOR after its first sighting, when that came after the watch began.
const PRESENT = { st: '', text: '' }, NEW = { st: 'new', text: 'New' };
function presenceOf(d, now = Date.now()) {
  if (str(d.goneSince) !== '') {
    const t = timeOf(d.goneSince);
    return { st: 'gone', text: isNaN(t) ? 'Gone' : 'Gone since ' + clockOf(t) };
  }
  const first = firstSeenOf(d);
  return first > sinceOf() && now - first < NEW_FOR ? NEW : PRESENT;
}
function presenceHTML(st, text) {
  if (st === 'new') return html`<span class="tag new">${text}</span>`;
  return st === 'gone' ? html`<span class="tok st-gone">${text}</span>` : '';
}

// ---- summary, filters and title ----
// Counts the gone and new devices and shows them; true when which devices
// are new changed since the last count (time alone ends a device's newness),
// which the rows show too (view.presenceRev).
let newSeen = '';
function notePresence() {
  const now = Date.now(), fresh = [];
  let gone = 0;
  for (const d of devs()) {
    const st = presenceOf(d, now).st;
    if (st === 'gone') gone++;
    else if (st === 'new') fresh.push(str(d.ip));
  }
  showPresence(gone, fresh.length);
  const key = fresh.join(' ');
  if (key === newSeen) return false;
  newSeen = key;
  view.presenceRev++;
  return true;
}
// The summary's parts change only when their text does, so that the live
// region speaks only then. A part whose filter is on stays, at 0, so that the
// filter can be turned off.
function showPresence(gone, fresh) {
  const since = sinceOf();
  const parts = [[$('f-gone'), gone, ' gone'], [$('f-new'), fresh, ' new' + (isNaN(since) ? '' : ' since ' + clockOf(since))]];
  for (const [b, n, words] of parts) {
    const on = view.presence === b.dataset.presence, text = n || on ? n + words : '';
    if (b.textContent !== text) b.textContent = text;
    if (b.hidden !== !text) b.hidden = !text;
    if (b.getAttribute('aria-pressed') !== String(on)) b.setAttribute('aria-pressed', String(on));
  }
  const sep = $('psep'), lone = parts.some(([b]) => b.hidden);
  if (sep.hidden !== lone) sep.hidden = lone;
  const title = gone ? '(' + gone + ') ' + PLAIN_TITLE : PLAIN_TITLE;
  if (document.title !== title) document.title = title;
}
function togglePresence(which) {
  view.presence = view.presence === which ? '' : which;
  notePresence();
  renderRows();
}

// ---- the switch ----
function storedEvery() {
  let v = NaN;
  try { v = +localStorage.getItem('tarn-watch'); } catch (e) {}
  return WATCH_EVERY.includes(v) ? v : WATCH_DEFAULT;
}
function programEvery() {
  const e = +obj(view.state.watch).every;
  return Number.isFinite(e) && e > 0 ? Math.round(e) : 0;
}
function everyLabel(s) { return s % 60 ? s + ' s' : s / 60 + ' min'; }

// The choices, and the interval the program watches at when it is none of them.
function fillIntervals(want) {
  const sel = $('every'), values = WATCH_EVERY.includes(want) ? WATCH_EVERY : WATCH_EVERY.concat(want).sort((a, b) => a - b);
  if (Array.from(sel.options, o => +o.value).join() !== values.join())
    setHTML(sel, values.map(v => html`<option value="${v}">${everyLabel(v)}</option>`));
  if (sel.value !== String(want)) sel.value = String(want);
}
// The switch shows whether the program watches (or what was just asked of
// it), and the interval the one it watches at; the chosen one when it does
// not.
function showWatch() {
  const every = view.watchAsk !== null ? view.watchAsk : programEvery(), sw = $('watch');
  if (sw.getAttribute('aria-checked') !== String(every > 0)) sw.setAttribute('aria-checked', String(every > 0));
  fillIntervals(every > 0 ? every : storedEvery());
}

let watchRuns = 0;
async function askWatch(every, failed) {
  const run = ++watchRuns;
  view.watchAsk = every;
  showWatch();
  try {
    await post('/api/watch?every=' + every);
    view.notice = null;
  } catch (e) {
    showNotice(failed + ': ' + e.message);
  }
  if (run !== watchRuns) return;
  view.watchAsk = null;
  await poll();
}

function wireWatch() {
  const sw = $('watch'), sel = $('every');
  sw.addEventListener('click', () => {
    if (sw.getAttribute('aria-checked') === 'true') askWatch(0, 'Could not stop the watch');
    else askWatch(+sel.value, 'Could not start the watch');
  });
  sel.addEventListener('change', () => {
    const v = +sel.value;
    if (WATCH_EVERY.includes(v)) { try { localStorage.setItem('tarn-watch', String(v)); } catch (e) {} }
    if (sw.getAttribute('aria-checked') === 'true') askWatch(v, 'Could not change the watch');
  });
  $('presence').addEventListener('click', e => {
    const b = e.target.closest('[data-presence]');
    if (b) togglePresence(b.dataset.presence);
  });
  showWatch();
}
