// Takes screenshots of the main views in both themes at 1440 and at 420
// pixels wide (the device list under a watch, with a gone and a new device), of a long list scrolled and of the not-running banner, for a
// person to look at. Not a test: run it with
//   VANTIRO_BIN=build/vantiro tests/page/run.sh node screenshots.mjs
// and find the pictures in tests/page/out/.
import fs from 'node:fs';
import path from 'node:path';
import { addManual, launch, setNote, startApp } from './harness.mjs';
import { manyDevices, routeState, stateDoc, watching } from './fixtures.mjs';

const out = path.join(path.dirname(new URL(import.meta.url).pathname), 'out');
fs.mkdirSync(out, { recursive: true });
const check = {
  ports: [{ port: 80, label: 'Web (HTTP)', state: 'open', ms: 3 }, { port: 443, label: 'Web (HTTPS)', state: 'closed', ms: 1 },
    { port: 554, label: 'RTSP video', state: 'no answer', ms: 2000 }, { port: 5960, label: 'NDI messaging', state: 'open', ms: 2 }],
  findings: [{ level: 'ok', text: 'The device answers on the same subnet as eth0.' },
    { level: 'bad', text: 'Nothing answers on port 554.', fix: 'Switch RTSP on in the camera, or allow it through its firewall.' }],
};
const app = await startApp();
try {
  await addManual(app, { scope: 'model', title: 'P200 user guide', maker: 'Birddog', model: 'P200' }, { name: 'p200-manual.pdf', bytes: Buffer.alloc(3145728, 7) });
  await addManual(app, { scope: 'device', title: 'Stagebox wiring', device: '198.18.0.100', label: 'Dante Stagebox (198.18.0.100)', url: 'https://example.com/manuals/stagebox.pdf' });
  await setNote(app, 'aa:bb:cc:00:00:21', 'Left of stage, patch B12.');
  for (const theme of ['dark', 'light']) {
    for (const [label, viewport] of [['wide', { width: 1440, height: 900 }], ['narrow', { width: 420, height: 800 }]]) {
      const b = await launch({ viewport, colorScheme: theme });
      const page = await b.context.newPage();
      const doc = watching(stateDoc({ scan: { running: true, phase: 'Checking every address', done: 420, total: 1022, finished: '2026-12-16T20:15:30Z' } }),
        { gone: { '198.18.0.250': 4 }, firstSeen: { '198.18.0.100': 2 } });
      await routeState(page, doc);
      await page.route('**/api/check*', r => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(check) }));
      await page.route('**/api/update', r => r.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ current: '1.0.0', latest: '1.1.0', newer: true, notes: 'Finds more cameras.', page: 'https://tarnwick.example/apps/scanner/' }) }));
      await page.goto(app.url);
      await page.locator('#rows .tr').first().waitFor();
      await page.getByRole('button', { name: 'Check for updates' }).click();
      await page.locator('.banner').waitFor();
      const shot = name => page.screenshot({ path: path.join(out, `${name}-${theme}-${label}.png`), fullPage: name !== 'dialog' });
      await shot('devices');
      await page.locator('#rows .tr[data-ip="198.18.0.21"]').click();
      await page.getByRole('button', { name: 'Check connection' }).click();
      await page.locator('#dresult .port').first().waitFor();
      await shot('dialog');
      await page.keyboard.press('Escape');
      await page.getByRole('tab', { name: /Manuals/ }).click();
      await shot('manuals');
      await page.getByRole('tab', { name: 'Troubleshoot' }).click();
      await page.fill('#checkip', '198.18.0.21');
      await page.press('#checkip', 'Enter');
      await page.locator('#checkout .port').first().waitFor();
      await shot('troubleshoot');
      // A long list, scrolled: the toolbar and the header stay; then the
      // banner of a program that stopped answering.
      const many = await b.context.newPage();
      const state = await routeState(many, stateDoc({ devices: manyDevices(2000) }));
      await many.goto(app.url);
      await many.locator('#rows .tr').first().waitFor();
      await many.mouse.wheel(0, 5000);
      await many.waitForTimeout(300);
      await many.screenshot({ path: path.join(out, `scrolled-${theme}-${label}.png`) });
      state.raw = 'not json';
      await many.evaluate(() => poll());
      await many.evaluate(() => scrollTo(0, 0));
      await many.screenshot({ path: path.join(out, `stopped-${theme}-${label}.png`) });
      await many.close();
      if (b.errors.length) console.log('page errors:', b.errors);
      await b.close();
    }
  }
  console.log('screenshots in', out);
} finally {
  await app.stop();
}
