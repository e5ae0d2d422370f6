// An apply's downloads as the review drawer shows them: the bytes over all
// transfers and how many archives are done, while they run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, row, toast, search } from './harness.mjs';

let t;
before(async () => {
  t = await setup('main');
  await listReady(t.page);
});
after(async () => t && t.teardown());

test('the review drawer counts the archives done while they download', async () => {
  const { page, world } = t;
  await world.send('slow');
  await page.click('[data-filter="f:everything"]');
  await search(page, 'ModA');
  await row(page, 'ModA').getByRole('button', { name: 'Install' }).click();
  const drawer = page.locator('#review');
  await drawer.locator('.apply-btn', { hasText: 'Install 3 mods' }).click();
  // Each answer waits 2.5 s: the footer shows the downloads meanwhile.
  const status = drawer.locator('.foot-status');
  await status.filter({ hasText: /, [0-2] of 3 archives$/ }).waitFor({ timeout: 20000 });
  assert.match(await status.textContent(), /\d+(\.\d)? (B|kB|KB|MB)( of \d+(\.\d)? (B|kB|KB|MB))?, [0-3] of 3 archives$/);
  await drawer.locator('.foot-status.ok', { hasText: 'Done' }).waitFor({ timeout: 60000 });
  await toast(page, 'Install Mod Alpha: done.').waitFor();
  await row(page, 'ModA').locator('.pill.ok', { hasText: 'Installed 1.0' }).waitFor();
});
