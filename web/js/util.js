'use strict';
// Helpers every part of the page uses: element lookup, reading values of odd
// type, markup that escapes what it is given, and toasts. The page's scripts
// are joined in the order of web/files.cmake into one script; this one comes
// first and keeps no state.

const $ = id => document.getElementById(id);
// Values from the process may be missing, null or of an odd type.
function str(v) { return typeof v === 'string' ? v : (typeof v === 'number' || typeof v === 'boolean') ? String(v) : ''; }
function list(v) { return Array.isArray(v) ? v : []; }
function obj(v) { return v && typeof v === 'object' && !Array.isArray(v) ? v : {}; }
function noScheme(u) { return str(u).replace(/^https?:\/\//, ''); }
function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

// ---- markup ----
// Markup is made only by html`...`: every value put into it is escaped as
// text, unless it is markup already (made by html`` or joinHTML, or one of
// this page's own fixed texts marked with raw()). A list puts its items one
// after another. setHTML is the one place that writes innerHTML, and a plain
// string given to it shows as text.
const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const ESC_ANY = /[&<>"']/, ESC_ALL = /[&<>"']/g;
function esc(v) { const s = str(v); return ESC_ANY.test(s) ? s.replace(ESC_ALL, c => ESC[c]) : s; }
class Markup { constructor(text) { this.text = text; } }
// A list is joined, which also makes its text flat: the text handed to
// innerHTML is one run of characters, not pieces added up.
function markupText(v) {
  if (v instanceof Markup) return v.text;
  if (Array.isArray(v)) return v.map(markupText).join('');
  return esc(v);
}
function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += markupText(values[i]) + strings[i + 1];
  return new Markup(out);
}
function raw(trusted) { return new Markup(String(trusted)); }
function joinHTML(items, separator) { return new Markup(items.map(markupText).join(esc(separator))); }
function setHTML(el, markup) { el.innerHTML = markupText(markup); }

// Small line icons, drawn in the text colour; the control that holds one names it.
const svgIcon = body => raw('<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" focusable="false" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">' + body + '</svg>');
const ICON_COPY = svgIcon('<rect x="5.5" y="5.5" width="8" height="8" rx="1.5"/><path d="M10.5 3.5v-1a1 1 0 0 0-1-1h-6a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h1"/>');
const ICON_WEB = svgIcon('<path d="M9 2.5h4.5V7M13.5 2.5 7 9M6 3.5H3.5a1 1 0 0 0-1 1v8a1 1 0 0 0 1 1h8a1 1 0 0 0 1-1V10"/>');
const ICON_NOTE = svgIcon('<path d="M3.5 1.5h6l3 3v10h-9z"/><path d="M5.5 7.5h5M5.5 10h5"/>');

// Puts a value on the clipboard and says so.
async function copyText(value) {
  try {
    await navigator.clipboard.writeText(value);
    toast('Copied ' + value);
  } catch (e) {
    toast('Could not copy: ' + (e && e.message ? e.message : 'the browser refused'));
  }
}

function toast(message) {
  const box = document.createElement('div');
  box.className = 'toast';
  box.setAttribute('role', 'status');
  box.textContent = message;
  // An open modal dialog covers everything outside it, so its toasts go inside it.
  const dlg = $('dlg');
  const host = dlg && dlg.open ? $('dtoasts') : $('toasts');
  if (!host) return;
  host.appendChild(box);
  setTimeout(() => box.remove(), 3200);
}
