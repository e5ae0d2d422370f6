// The History section of the saves sheet: each change to the folder, newest
// first, and "Go back to this", which opens the review of the way back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, row, toast, search, api } from './harness.mjs';

let t;
before(async () => {
  t = await setup('main');
  await listReady(t.page);
});
after(async () => t && t.teardown());

const sheet = () => t.page.locator('#saves');
const drawer = () => t.page.locator('#review');
const change = (n) => sheet().locator(`.change[data-change="${n}"]`);

async function openSheet() {
  await t.page.click('#saves-btn');
  await sheet().locator('.change').first().waitFor();
}

async function applied() {
  await drawer().locator('.foot-status.ok', { hasText: 'Done' }).waitFor({ timeout: 120000 });
  await drawer().getByRole('button', { name: 'Close' }).last().click();
}

test('History lists the changes newest first, and "Go back to this" reviews the way back', async () => {
  const { page } = t;
  // The world's own install is change 1.
  await openSheet();
  assert.equal(await sheet().locator('h3', { hasText: 'History' }).count(), 1);
  assert.equal(await change(1).locator('.card-text').textContent(), '+Installed1 1.0, +OldMod 1.0, +ParallaxContinued 1.0, +Replaced 1.0');
  assert.equal(await change(1).locator('.card-mods').textContent(), 'You asked: install Installed1, Replaced, ParallaxContinued, OldMod');
  await sheet().getByRole('button', { name: 'Close' }).click();

  await page.click('[data-filter="f:everything"]');
  await search(page, 'NewThing');
  await row(page, 'NewThing').getByRole('button', { name: 'Install' }).click();
  await drawer().locator('.apply-btn', { hasText: 'Install 1 mod' }).click();
  await applied();

  await openSheet();
  const numbers = await sheet().locator('.change').evaluateAll((els) => els.map((e) => e.dataset.change));
  assert.deepEqual(numbers, ['2', '1']);
  assert.equal(await change(2).locator('.card-text').textContent(), '+NewThing 1.0');

  // Going back to change 1: the sheet gives way to the review, which plans
  // the removal of the mod added since.
  const planned = page.waitForResponse((r) => r.url().endsWith('/api/plan'));
  await change(1).getByRole('button', { name: 'Go back to this' }).click();
  const body = (await planned).request().postDataJSON();
  assert.deepEqual(body.remove, ['NewThing']);
  assert.equal(body.asked, 'go back to change 1');
  assert.equal(body.remove_unneeded, false);
  assert.equal(await sheet().isVisible(), false);
  assert.equal(await drawer().locator('h2').textContent(), 'Go back to change 1');
  await drawer().locator('[data-group="asked-remove"] .plan-item[data-id="NewThing"]').waitFor();
  await drawer().locator('.apply-btn', { hasText: 'Remove 1 mod' }).click();
  await applied();
  await toast(page, 'Go back to change 1: done.').waitFor();

  // Going back is a change of its own; going back to where the folder is
  // now has nothing to do.
  await openSheet();
  assert.equal(await change(3).locator('.card-text').textContent(), '-NewThing 1.0');
  assert.equal(await change(3).locator('.card-mods').textContent(), 'You asked: go back to change 1');
  await change(3).getByRole('button', { name: 'Go back to this' }).click();
  await toast(page, 'Your mods are already as they were right after change 3.').waitFor();
  assert.equal(await drawer().isVisible(), false);
  assert.equal(await sheet().isVisible(), true);
  await sheet().getByRole('button', { name: 'Close' }).click();

  // A change of a flag alone: going back to before it is a plan with no mod
  // to change that still has something to do, and says what.
  const started = JSON.parse((await api(page, 'apply', { auto: { OldMod: true }, remove_unneeded: false })).body);
  let job = started;
  while (job.status === 'running') {
    await new Promise((r) => setTimeout(r, 100));
    job = JSON.parse((await api(page, 'job?id=' + started.id)).body);
  }
  assert.equal(job.status, 'done', job.error);
  await openSheet();
  assert.equal(await change(4).locator('.card-text').textContent(), 'OldMod 1.0 now a dependency');
  await change(3).getByRole('button', { name: 'Go back to this' }).click();
  await drawer().locator('.note.warn', { hasText: 'Vexlar will record Old Mod as a mod you asked for.' }).waitFor();
  const apply = drawer().locator('.apply-btn', { hasText: 'Apply' });
  await apply.waitFor();
  assert.equal(await apply.isEnabled(), true);
  assert.equal(await drawer().locator('.nothing').count(), 0);
  await apply.click();
  await applied();
  await openSheet();
  assert.equal(await change(5).locator('.card-text').textContent(), 'OldMod 1.0 no longer a dependency');
});
