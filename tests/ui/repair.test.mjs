// The review of a plan the resolver had to repair: the older pick and the
// extra left unticked show why; ticking that extra brings its problem back,
// unticking it again makes the plan ready.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, row } from './harness.mjs';

let t;
before(async () => {
  t = await setup('repair');
  await listReady(t.page);
});
after(async () => t && t.teardown());

const drawer = () => t.page.locator('#review');
const applyBtn = () => drawer().locator('.apply-btn');

test('an older pick and an unticked extra carry their reasons', async () => {
  const { page } = t;
  await page.click('[data-filter="f:everything"]');
  await page.fill('#search', 'Station');
  await row(page, 'Station').getByRole('button', { name: 'Install' }).click();
  await drawer().locator('.apply-btn', { hasText: 'Install 2 mods' }).waitFor();
  assert.equal(await drawer().locator('.note.bad').count(), 0);
  assert.equal(
    await drawer().locator('.plan-item[data-id="Dock"] .plan-note').textContent(),
    'Docking Rings 1.0 instead of 2.0: 2.0 conflicts with Space Station',
  );
  assert.equal(await drawer().locator('.plan-item[data-id="Lights"] .plan-note').textContent(), 'unticked: conflicts with Space Station');
  const lights = drawer().locator('.plan-item[data-id="Lights"] input[type=checkbox]');
  assert.equal(await lights.isChecked(), false);

  // The player's tick wins: the conflict comes back and names the tick.
  await lights.check();
  await drawer().locator('.note.bad', { hasText: 'Station Lights conflicts with Space Station. Untick Station Lights to continue.' }).waitFor();
  assert.equal(await applyBtn().isDisabled(), true);
  await drawer().locator('.plan-item[data-id="Lights"] input[type=checkbox]').uncheck();
  await drawer().locator('.apply-btn', { hasText: 'Install 2 mods' }).waitFor();
  assert.equal(await drawer().locator('.note.bad').count(), 0);
});
