// A registry entry whose files include one in a mod manager's records:
// Vexlar leaves it alone, and the page says so once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, row, toast } from './harness.mjs';

let t;
before(async () => {
  t = await setup('main');
});
after(async () => t && t.teardown());

test('a damaged registry entry is told once and never listed as installed', async () => {
  const { page, world } = t;
  await listReady(page);
  await world.send('damage Planted');
  await page.reload();
  await listReady(page);
  const text =
    'the registry entry of Planted Mod is damaged: its files include "Vexlar/registry.json", in a mod manager\'s own ' +
    'records; Vexlar leaves the mod and its files alone';
  await toast(page, text).waitFor();
  assert.equal(await row(page, 'Planted').count(), 0);
  // Told once: the state loads again after the toast is gone, without it.
  await toast(page, text).click();
  await page.evaluate(async () => (await import('/load.js')).loadState());
  assert.equal(await toast(page, text).count(), 0);
});
