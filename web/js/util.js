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
