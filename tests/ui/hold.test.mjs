// Held mods and replaced ones: the pills in the rows, the switch in the
// detail pane, a held mod's update in the Updates view, the Replaceable view
// and a replacement through the review drawer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, row, railCount, api, lowContrast, toast } from './harness.mjs';

let t;
before(async () => {
  t = await setup('hold');
  await listReady(t.page);
});
after(async () => t && t.teardown());

const drawer = () => t.page.locator('#review');
const pane = () => t.page.locator('#detail');
const shownIds = (page) => page.locator('#list .row').evaluateAll((rows) => rows.map((r) => r.dataset.id));

async function select(id, name) {
  await row(t.page, id).click({ position: { x: 40, y: 20 } });
  await pane().locator('.detail-name', { hasText: name }).waitFor();
}

test('a held mod shows Held, and in Updates its update greyed with the reason', async () => {
  const { page } = t;
  assert.equal(await row(page, 'Pinned').locator('.pill.held').textContent(), 'Held');
  assert.equal(await row(page, 'Kept').locator('.pill.held').textContent(), 'Held');
  assert.equal(await row(page, 'Plain').locator('.pill.held').count(), 0);
  await page.click('[data-filter="f:updates"]');
  assert.deepEqual(new Set(await shownIds(page)), new Set(['Pinned', 'Plain']));
  const waiting = row(page, 'Pinned').locator('.pill.waiting');
  assert.equal(await waiting.textContent(), '2.0 available');
  assert.equal(await waiting.getAttribute('title'), 'Held at 1.0, so updates leave it as it is');
  assert.equal(await row(page, 'Pinned').locator('[data-act="update"]').count(), 0);
  assert.equal(await row(page, 'Plain').locator('.pill.info').textContent(), '2.0 available');
  assert.equal(await row(page, 'Plain').locator('[data-act="update"]').count(), 1);
  assert.deepEqual(await lowContrast(page, '#list'), []);
  // Ticked, a held mod is not among the updates.
  await row(page, 'Pinned').locator('input').check();
  await row(page, 'Plain').locator('input').check();
  assert.equal(await page.locator('#list-summary').getByRole('button', { name: 'Update 1' }).count(), 1);
  await page.locator('#list-summary').getByRole('button', { name: 'Clear' }).click();

  // "Update all" counts and takes only the others, and the plan says why.
  assert.equal(await page.locator('#update-all').textContent(), 'Update all (1)');
  await page.click('#update-all');
  await drawer().locator('.apply-btn', { hasText: 'Update 1 mod' }).waitFor();
  assert.deepEqual(await drawer().locator('.note.warn').allTextContents(), ['Pinned Parts is held at 1.0.']);
  assert.deepEqual(await drawer().locator('.plan-item').evaluateAll((els) => els.map((e) => e.dataset.id)), ['Plain']);
  await drawer().getByRole('button', { name: 'Close' }).click();

  await select('Pinned', 'Pinned Parts');
  assert.equal(await pane().getByRole('button', { name: /^Update to/ }).count(), 0);
  assert.equal(await pane().locator('.note.info').textContent(), 'Held at 1.0: updates and other changes leave it as it is. 2.0 is available once you release it.');
  assert.equal(await pane().getByRole('switch', { name: 'Held' }).isChecked(), true);
  await page.click('[data-filter="f:compatible"]');
});

test('the switch in the detail pane holds a mod and releases it', async () => {
  const { page } = t;
  await select('Plain', 'Plain Parts');
  const held = pane().getByRole('switch', { name: 'Held' });
  assert.equal(await held.isChecked(), false);
  assert.equal(await pane().getByRole('button', { name: 'Update to 2.0' }).count(), 1);
  await held.check();
  await toast(page, 'Plain Parts is held at 1.0.').waitFor();
  await row(page, 'Plain').locator('.pill.held').waitFor();
  await row(page, 'Plain').locator('.pill.waiting', { hasText: '2.0 available' }).waitFor();
  assert.equal(JSON.parse((await api(page, 'mod?id=Plain')).body).held, true);
  await pane().getByRole('button', { name: 'Update to 2.0' }).waitFor({ state: 'detached' });
  assert.equal(await page.locator('#update-all').isVisible(), false);

  await pane().getByRole('switch', { name: 'Held' }).uncheck();
  await toast(page, 'Plain Parts is no longer held.').waitFor();
  await row(page, 'Plain').locator('[data-act="update"]').waitFor();
  assert.equal(await row(page, 'Plain').locator('.pill.held').count(), 0);
  assert.equal(JSON.parse((await api(page, 'mod?id=Plain')).body).held, undefined);
  await pane().getByRole('button', { name: 'Update to 2.0' }).waitFor();
  assert.equal(await page.locator('#update-all').textContent(), 'Update all (1)');
});

test('the Replaceable view, "Replace with" and the drawer that replaces', async () => {
  const { page } = t;
  assert.equal(await railCount(page, 'f:replaceable'), 2);
  assert.equal(await page.locator('#replace-all').isVisible(), false);
  await page.click('[data-filter="f:replaceable"]');
  assert.deepEqual(new Set(await shownIds(page)), new Set(['OldThing', 'Kept']));
  assert.equal(await row(page, 'OldThing').locator('.pill.replaced').textContent(), 'Replaced');
  assert.equal(await row(page, 'Kept').locator('.pill.replaced').textContent(), 'Replaced');
  // The held one is not among those "Replace all" takes.
  assert.equal(await page.locator('#replace-all').textContent(), 'Replace all (1)');

  await select('Kept', 'Kept Mod');
  assert.equal(await pane().locator('.note.warn').textContent(), 'This mod has been replaced by Kept New.');
  assert.equal(await pane().getByRole('button', { name: /^Replace with/ }).count(), 0);

  await select('OldThing', 'Old Thing');
  await pane().getByRole('button', { name: 'Replace with New Thing' }).click();
  assert.equal(await drawer().locator('h2').textContent(), 'Replace Old Thing with New Thing');
  await drawer().locator('.apply-btn', { hasText: 'Apply 2 changes' }).waitFor();
  assert.deepEqual(await drawer().locator('.plan-group h3').allTextContents(), ['You asked for', 'You asked to remove']);
  assert.equal(await drawer().locator('[data-group="asked"] .plan-reason').textContent(), 'Replaces Old Thing');
  assert.equal(await drawer().locator('[data-group="asked"] .plan-action').textContent(), 'install 1.0');
  assert.equal(await drawer().locator('[data-group="asked-remove"] .plan-reason').textContent(), 'Replaced by New Thing');
  await drawer().locator('.apply-btn').click();
  await drawer().locator('.foot-status.ok', { hasText: 'Done' }).waitFor({ timeout: 120000 });
  await drawer().getByRole('button', { name: 'Close' }).last().click();

  await page.locator('#list .row[data-id="OldThing"]').waitFor({ state: 'detached' });
  assert.deepEqual(await shownIds(page), ['Kept']);
  assert.equal(await page.locator('#replace-all').isVisible(), false);
  const newThing = JSON.parse((await api(page, 'mod?id=NewThing')).body);
  assert.equal(newThing.status, 'installed');
  assert.equal(newThing.auto, undefined);
  await page.click('[data-filter="f:compatible"]');
});
