// Keyboard and pointer in the device table and the tabs. The rows are one tab
// stop: the row that holds it is the cursor (view.cursorIP). Up and Down,
// Home and End, Page Up and Page Down move the cursor; Left and Right move
// among the controls of a row; Enter or a click opens the device, but not a
// click that ends a text selection in the row. A row gets its copy controls
// when first pointed at or focused. The tabs move with Left and Right. Owns
// view.cursorIP.

// Gives the tab stop to the cursor's row, or to the first row shown when the
// cursor's row is not shown.
function keepCursor() {
  const box = $('rows');
  const row = shownRow(view.cursorIP) || box.querySelector('.tr:not([hidden])');
  for (const el of box.querySelectorAll('.tr[tabindex="0"]')) if (el !== row) el.tabIndex = -1;
  if (row && row.tabIndex !== 0) row.tabIndex = 0;
}
function focusRow(row) {
  row.parentNode.classList.remove('far');   // a skipped block's rows take no focus
  view.cursorIP = row.dataset.ip;
  keepCursor();
  row.focus({ preventScroll: true });
  row.scrollIntoView({ block: 'nearest' });
}
function rowFocusables(row) { return [row, ...row.querySelectorAll('a, button')]; }

// The row `key` leads to from `row`, or null when it moves nowhere.
function rowFor(key, row) {
  const rows = Array.from($('rows').querySelectorAll('.tr:not([hidden])')), i = rows.indexOf(row), last = rows.length - 1;
  const to = { ArrowDown: i + 1, ArrowUp: i - 1, Home: 0, End: last, PageDown: Math.min(last, i + 10), PageUp: Math.max(0, i - 10) }[key];
  return to === undefined || to < 0 || to > last ? null : rows[to];
}
function onRowKey(e) {
  const row = e.target.closest('.tr[data-ip]');
  if (!row || e.altKey || e.ctrlKey || e.metaKey) return;
  if (e.key === 'Enter' && e.target === row) { e.preventDefault(); openDevice(row.dataset.ip); return; }
  if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    const stops = rowFocusables(row), i = stops.indexOf(e.target) + (e.key === 'ArrowRight' ? 1 : -1);
    if (i >= 0 && i < stops.length) { e.preventDefault(); stops[i].focus(); }
    return;
  }
  const to = rowFor(e.key, row);
  if (to) { e.preventDefault(); focusRow(to); }
}

// True when the user has selected text inside `el`.
function selectionIn(el) {
  const s = getSelection();
  return !!s && !s.isCollapsed && s.toString().trim() !== '' && (el.contains(s.anchorNode) || el.contains(s.focusNode));
}
function onRowClick(e) {
  const row = e.target.closest('.tr[data-ip]');
  if (!row || e.target.closest('button')) return;   // the row's own controls act for themselves
  const byName = !!e.target.closest('a.name');
  if (byName) e.preventDefault();
  if (!byName && selectionIn(row)) return;
  openDevice(row.dataset.ip);
}

function onTabKey(e) {
  const tabs = Array.from(document.querySelectorAll('[role="tab"]')), i = tabs.indexOf(e.target);
  if (i < 0) return;
  const to = { ArrowRight: (i + 1) % tabs.length, ArrowLeft: (i + tabs.length - 1) % tabs.length, Home: 0, End: tabs.length - 1 }[e.key];
  if (to === undefined) return;
  e.preventDefault();
  selectTab(tabs[to].dataset.tab);
  tabs[to].focus();
}

// Makes a row's copy controls, once: one after each value it names
// (data-what). None is a tab stop: the arrow keys reach them.
function decorate(row) {
  if (row.dataset.deco) return;
  row.dataset.deco = '1';
  for (const v of row.querySelectorAll('[data-what]')) {
    const b = document.createElement('button');
    Object.assign(b, { type: 'button', className: 'icon copy', tabIndex: -1 });
    b.setAttribute('aria-label', 'Copy ' + v.dataset.what);
    v.after(b);
  }
}

function wireGrid() {
  const rows = $('rows');
  rows.addEventListener('click', onRowClick);
  rows.addEventListener('keydown', onRowKey);
  rows.addEventListener('focusin', e => {
    const row = e.target.closest('.tr[data-ip]');
    if (!row) return;
    decorate(row);
    if (row.tabIndex !== 0) { view.cursorIP = row.dataset.ip; keepCursor(); }
  });
  rows.addEventListener('pointerover', e => { const row = e.target.closest('.tr[data-ip]'); if (row) decorate(row); });
  document.querySelector('[role="tablist"]').addEventListener('keydown', onTabKey);
}
