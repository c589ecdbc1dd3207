// Keeps the program's page open in a headless Chromium (a fresh profile, the
// page tests' flags) until standard input closes. Prints "state N" for every
// state answer the page gets (N counts them; then the answer's Content-Encoding
// or "identity"), so the caller sees the polling go on; a failed state request
// prints "failed N".
//   node bench/state/page.mjs http://127.0.0.1:PORT/#TOKEN
import { launch } from '../../tests/page/harness.mjs';

const url = process.argv[2];
if (!url) throw new Error('usage: page.mjs URL');
const browser = await launch();
let answers = 0, failed = 0;
const isState = u => new URL(u).pathname === '/api/state';
const page = browser.context.pages()[0] || await browser.context.newPage();
page.on('response', r => {
  if (!isState(r.url())) return;
  if (r.ok()) console.log(`state ${++answers} ${r.headers()['content-encoding'] || 'identity'}`);
  else console.log(`failed ${++failed} (HTTP ${r.status()})`);
});
page.on('requestfailed', r => { if (isState(r.url())) console.log(`failed ${++failed} (${r.failure()?.errorText})`); });
try {
  await page.goto(url);
  await new Promise(resolve => { process.stdin.on('end', resolve).on('close', resolve).resume(); });
  if (browser.errors.length) console.log('page errors: ' + JSON.stringify(browser.errors));
} finally {
  await browser.close();
}
