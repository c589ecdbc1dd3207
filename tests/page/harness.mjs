// Starts the real program and a headless Chromium for the page tests.
//
// Both run inside the network namespace that run.sh made, so nothing leaves
// this machine. The program gets a home folder of its own and a BROWSER that
// only records what it was asked to open.
//
// With VANTIRO_WINE (the Wine loader) the program is the Windows build, run
// under Wine: each program gets a Wine prefix of its own, copied from
// VANTIRO_WINE_TEMPLATE, whose wineserver starts here, in the test's network
// namespace (checked), before the program; its data folder is the Wine
// profile's AppData folder, and the shell's opener (WineBrowser) runs the
// recorder.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const BIN = process.env.VANTIRO_BIN;
export const WINE = process.env.VANTIRO_WINE || '';
const WINE_TEMPLATE = process.env.VANTIRO_WINE_TEMPLATE;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Starts the program (VANTIRO_BIN unless told another), with --no-browser
// unless options.browser; resolves with
// { url, base, token, opened(), openerArguments(), stop(), exited }.
export async function startApp(bin = BIN, options = {}) {
  if (!bin) throw new Error('VANTIRO_BIN is not set');
  const home = tempDir('vantiro-home-');
  const record = path.join(home, 'opened.txt');
  const browser = path.join(home, 'browser.sh');
  fs.writeFileSync(browser, '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "' + record + '"\n', { mode: 0o755 });
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), BROWSER: browser };
  const args = options.browser ? ['--port', '0'] : ['--port', '0', '--no-browser'];
  const wine = WINE ? await winePrefix(home, env, browser) : null;
  const proc = wine ? spawn(WINE, [bin, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise(resolve => proc.on('exit', code => resolve(code)));
  let out = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no banner: ' + out)), wine ? 30000 : 10000);
    proc.stdout.on('data', chunk => {
      out += chunk;
      const m = out.match(/running at (http:\/\/\S+)/);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    proc.on('exit', code => { clearTimeout(timer); reject(new Error('program ended with ' + code + ': ' + out)); });
  }).catch(async e => { if (wine) await wine.end(); throw e; });
  const openerArguments = () => {
    try { return fs.readFileSync(record, 'utf8').split('\n').filter(Boolean); } catch { return []; }
  };
  const base = url.slice(0, url.indexOf('/#'));
  const token = url.slice(url.indexOf('#') + 1);
  const running = () => proc.exitCode === null && proc.signalCode === null;
  return {
    url, base, token, home, exited,
    dataDir: wine ? wine.dataDir : path.join(home, '.config', 'Tarnwick Scanner'),
    // What the recorder was asked to open; the program's launch page (a file:
    // address) as the address it sends the browser on to.
    opened() { return openerArguments().map(a => launchTarget(a) || a); },
    openerArguments,
    async stop() {
      if (wine) {
        // A signal to the Wine loader ends the Windows program where it
        // stands; the program's own quit lets it close as it does for a user.
        if (running()) await apiCall({ base, token }, 'POST', '/api/quit').catch(() => {});
        const left = await Promise.race([exited, new Promise(r => setTimeout(() => r('running'), 10000))]);
        if (left === 'running') proc.kill('SIGKILL');
        await exited;
        await wine.end();
      } else {
        if (running()) proc.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

function netns(pid) {
  try { return fs.readlinkSync(`/proc/${pid}/ns/net`); } catch { return ''; }
}

// Makes home/wine from the template and starts its wineserver in this
// network namespace; sets WINEPREFIX and the rest in `env` and points the
// shell's opener at `recorder`. Resolves with { dataDir, end() }.
async function winePrefix(home, env, recorder) {
  if (!WINE_TEMPLATE) throw new Error('VANTIRO_WINE needs VANTIRO_WINE_TEMPLATE');
  const prefix = path.join(home, 'wine');
  execFileSync('/bin/cp', ['-a', WINE_TEMPLATE, prefix]);
  // Wine turns Unix file names and arguments to UTF-16 by the locale's
  // character set.
  Object.assign(env, { WINEPREFIX: prefix, WINEDEBUG: '-all', LC_ALL: 'C.UTF-8' });
  const wineserver = path.join(path.dirname(WINE), 'wineserver');
  const server = spawn(wineserver, ['-f', '-p'], { env, stdio: 'ignore' });
  const serverExited = new Promise(resolve => server.on('exit', resolve));
  const end = async () => {
    try { execFileSync(wineserver, ['-k'], { env, stdio: 'ignore' }); } catch { server.kill('SIGKILL'); }
    await serverExited;
  };
  const mine = netns(server.pid);
  if (!mine || mine !== netns(process.pid) || mine === netns(1)) {
    server.kill('SIGKILL');
    await serverExited;
    throw new Error('the wineserver is not in the test\'s own network namespace');
  }
  // Wine processes find the wineserver by its socket, server-DEVICE-INODE
  // (of the prefix, in hex) in the user's Wine folder: /tmp/.wine-UID
  // upstream, wine-XXXXXX in TMPDIR in Debian's build.
  const st = fs.statSync(prefix, { bigint: true });
  const dir = `server-${st.dev.toString(16)}-${st.ino.toString(16)}`;
  const socketThere = () => [...new Set(['/tmp', os.tmpdir()])].some(tmp => fs.readdirSync(tmp)
    .filter(d => d === `.wine-${process.getuid()}` || d.startsWith('wine-'))
    .some(d => fs.existsSync(path.join(tmp, d, dir, 'socket'))));
  try {
    await waitFor(socketThere, 'the wineserver of ' + prefix, 20000);
    execFileSync(WINE, ['reg', 'add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/d', recorder, '/f'],
      { env, stdio: 'ignore' });
  } catch (e) {
    await end();
    throw e;
  }
  const user = fs.readdirSync(path.join(prefix, 'drive_c', 'users')).find(u => u !== 'Public');
  return { dataDir: path.join(prefix, 'drive_c', 'users', user, 'AppData', 'Roaming', 'Tarnwick Scanner'), end };
}

// The address the program's launch page at a file: address sends the browser
// on to; null when it is not such a page or cannot be read.
export function launchTarget(address) {
  if (!address.startsWith('file://')) return null;
  try {
    const page = fs.readFileSync(decodeURIComponent(address.slice('file://'.length)), 'utf8');
    const m = page.match(/location\.replace\("([^"]*)"\)/);
    return m ? m[1] : null;
  } catch { return null; }
}

// A fresh browser profile each time.
export async function launch(options = {}) {
  const profile = tempDir('vantiro-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    acceptDownloads: true,
    viewport: options.viewport || { width: 1280, height: 900 },
    colorScheme: options.colorScheme || 'dark',
    reducedMotion: 'reduce',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const errors = [], consoleErrors = [];
  context.on('weberror', e => errors.push(String(e.error())));
  context.on('console', m => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, errors, consoleErrors, close };
}

// Calls the program's API from the test, with the token.
export async function apiCall(app, method, p, body, headers = {}) {
  const res = await fetch(app.base + p, { method, body, headers: { 'X-Token': app.token, ...headers } });
  const text = await res.text();
  return { status: res.status, text, json: () => JSON.parse(text) };
}

export async function waitFor(check, what, ms = 8000) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 50));
  }
}

// The program's library, seen from the test: what the page sent (form field
// names of each upload, note bodies) and what the program now holds.
export function watchLibrary(page, app) {
  const w = { parts: [], noteBodies: [] };
  page.on('request', r => {
    if (r.method() !== 'POST') return;
    const p = new URL(r.url()).pathname;
    if (p === '/api/notes') w.noteBodies.push(r.postData());
    if (p === '/api/manuals') {
      const raw = (r.postDataBuffer() || Buffer.alloc(0)).toString('latin1');
      w.parts.push([...raw.matchAll(/Content-Disposition: form-data; name="([^"]*)"/g)].map(m => m[1]));
    }
  });
  w.library = async () => (await apiCall(app, 'GET', '/api/library')).json();
  w.manuals = async () => (await w.library()).library.manuals || [];
  return w;
}

// Adds a manual through the program's own endpoint; `file` is { name, bytes }.
export async function addManual(app, fields, file) {
  const form = new FormData();
  for (const [k, v] of Object.entries(fields)) form.append(k, v);
  if (file) form.append('file', new Blob([file.bytes]), file.name);
  const r = await apiCall(app, 'POST', '/api/manuals', form);
  if (r.status !== 200) throw new Error('add manual: ' + r.text);
  return r.json();
}

export async function setNote(app, key, text) {
  const r = await apiCall(app, 'POST', '/api/notes', JSON.stringify({ Key: key, Text: text }));
  if (r.status !== 200) throw new Error('note: ' + r.text);
}

// Empties the program's library.
export async function clearLibrary(app) {
  const doc = (await apiCall(app, 'GET', '/api/library')).json();
  for (const m of doc.library.manuals || []) await apiCall(app, 'POST', '/api/manuals/delete?id=' + encodeURIComponent(m.id));
  for (const k of Object.keys(doc.library.notes || {})) await setNote(app, k, '');
}
