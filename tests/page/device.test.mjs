// End to end with a real device: the program's first quick scan finds the lab
// web server that run.sh puts at 198.18.0.2, and the page shows it, its
// facts and a real connection check.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, startApp, waitFor } from './harness.mjs';

const IP = process.env.LAB_DEVICE;

describe('a real device on the lab link', () => {
  let app, browser, page;
  before(async () => { app = await startApp(); browser = await launch(); page = await browser.context.newPage(); });
  after(async () => { await browser.close(); await app.stop(); });

  test('the scan finds it and the page lists it with its hardware address', async () => {
    assert.ok(IP, 'LAB_DEVICE is set by run.sh');
    await page.goto(app.url);
    const row = page.locator(`#rows .tr[data-ip="${IP}"]`);
    await row.waitFor({ timeout: 30000 });
    assert.match(await row.locator('.sub').last().textContent(), /^[0-9a-f]{2}(:[0-9a-f]{2}){5}$/);
    await waitFor(async () => /^Found \d+ devices? · last scan /.test(await page.textContent('#status')), 'scan finished', 30000);
    // This computer's side of the link is in the Troubleshoot card.
    await page.getByRole('tab', { name: 'Troubleshoot' }).click();
    assert.match(await page.textContent('#computer'), /198\.18\.0\.1 \(198\.18\.0\.1\/24\)/);
    assert.ok(await page.locator('#computer .finding').count() >= 1);
    await page.getByRole('tab', { name: /Devices/ }).click();
  });

  test('its connection check shows the open web port and the closed ones', async () => {
    await page.locator(`#rows .tr[data-ip="${IP}"]`).click();
    assert.equal(await page.textContent('#dname'), IP);
    await page.getByRole('button', { name: 'Check connection' }).click();
    await page.locator('#dresult .port').first().waitFor({ timeout: 15000 });
    const ports = await page.$$eval('#dresult .port', ps => ps.map(p => p.innerText.replace(/\s+/g, ' ').trim()));
    assert.match(ports.find(p => p.startsWith('80 ')), /^80 Web \(HTTP\) Open · \d+ ms$/);
    assert.match(ports.find(p => p.startsWith('443 ')), /^443 Web \(HTTPS\) Closed \(device answered\) · \d+ ms$/);
    assert.ok(await page.locator('#dresult .finding').count() >= 1);
    assert.deepEqual(browser.errors, []);
  });
});
