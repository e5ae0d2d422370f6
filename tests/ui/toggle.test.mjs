// Mods turned off and on: the Disabled pill and view, the on/off switch of
// each row in the Installed view and in the detail pane, the review drawer
// of a turn-off and a turn-on, and "Switch to" in the saves sheet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, row, railCount, api, lowContrast, toast } from './harness.mjs';

let t;
before(async () => {
  t = await setup('toggle');
  await listReady(t.page);
});
after(async () => t && t.teardown());

const drawer = () => t.page.locator('#review');
const pane = () => t.page.locator('#detail');
const shownIds = (page) => page.locator('#list .row').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const groups = () => drawer().locator('.plan-group h3').allTextContents();
const actions = (group) => drawer().locator(`[data-group="${group}"] .plan-title`).allTextContents();
const mod = async (page, id) => JSON.parse((await api(page, 'mod?id=' + id)).body);

async function applyAndClose() {
  await drawer().locator('.apply-btn').click();
  await drawer().locator('.foot-status.ok', { hasText: 'Done' }).waitFor({ timeout: 120000 });
  await drawer().getByRole('button', { name: 'Close' }).last().click();
}

test('a mod that is off has the Disabled pill, a view of its own and its switch off', async () => {
  const { page } = t;
  assert.equal(await railCount(page, 'f:disabled'), 1);
  assert.equal(await railCount(page, 'f:installed'), 4);
  assert.equal(await row(page, 'Solo').locator('.pill.off').textContent(), 'Disabled');
  assert.equal(await row(page, 'Beta').locator('.pill.off').count(), 0);
  // The switches show in the views of installed mods only.
  assert.equal(await row(page, 'Solo').getByRole('switch').isVisible(), false);
  await page.click('[data-filter="f:disabled"]');
  assert.deepEqual(await shownIds(page), ['Solo']);
  assert.equal(await row(page, 'Solo').getByRole('switch', { name: 'Turn on Solo Mod' }).isChecked(), false);
  await page.click('[data-filter="f:installed"]');
  assert.deepEqual(new Set(await shownIds(page)), new Set(['Alpha', 'Beta', 'Lib', 'Solo']));
  for (const id of ['Alpha', 'Beta', 'Lib']) assert.equal(await row(page, id).getByRole('switch').isChecked(), true, id);
  assert.deepEqual(await lowContrast(page, '#list'), []);
});

test('"Update all" leaves a mod that is off alone, and the review says so', async () => {
  const { page } = t;
  // Solo Mod has an update too, but it is off: not counted, not offered.
  assert.equal(await row(page, 'Solo').locator('[data-act="update"]').count(), 0);
  assert.equal(await row(page, 'Beta').locator('[data-act="update"]').count(), 1);
  assert.equal(await page.locator('#update-all').textContent(), 'Update all (1)');
  await page.click('#update-all');
  await drawer().locator('.apply-btn', { hasText: 'Update 1 mod' }).waitFor();
  assert.deepEqual(await drawer().locator('.note.warn').allTextContents(), ['Solo Mod is disabled, so it is not updated.']);
  assert.deepEqual(await drawer().locator('.plan-item').evaluateAll((els) => els.map((e) => e.dataset.id)), ['Beta']);
  await drawer().getByRole('button', { name: 'Close' }).click();
  await drawer().waitFor({ state: 'hidden' });
});

test("a row's switch turns a mod on through the review, moving files only", async () => {
  const { page } = t;
  await row(page, 'Solo').getByRole('switch').click();
  assert.equal(await drawer().locator('h2').textContent(), 'Enable Solo Mod');
  await drawer().locator('.apply-btn', { hasText: 'Turn on 1 mod' }).waitFor();
  assert.deepEqual(await groups(), ['You asked for']);
  assert.deepEqual(await actions('asked'), ['Solo Mod turn on 1.0']);
  assert.equal(await drawer().locator('.plan-size').first().textContent(), '');
  assert.equal(await drawer().locator('.foot-summary').textContent(), 'Nothing new to download');
  // Until the change is applied the switch shows the mod as it is.
  assert.equal(await row(page, 'Solo').getByRole('switch').isChecked(), false);
  await applyAndClose();
  // On again, its update shows and counts.
  await row(page, 'Solo').locator('.pill.info', { hasText: '2.0 available' }).waitFor();
  assert.equal(await row(page, 'Solo').locator('.pill.off').count(), 0);
  assert.equal(await row(page, 'Solo').getByRole('switch').isChecked(), true);
  assert.equal(await page.locator('#update-all').textContent(), 'Update all (2)');
  assert.equal((await mod(page, 'Solo')).disabled, undefined);
  assert.equal(await railCount(page, 'f:disabled'), 0);
});

test('the switch in the detail pane turns a mod off with what needs it', async () => {
  const { page } = t;
  await row(page, 'Lib').click({ position: { x: 40, y: 20 } });
  await pane().locator('.detail-name', { hasText: 'Lib Core' }).waitFor();
  await pane().getByRole('switch', { name: 'Turn off Lib Core' }).click();
  assert.equal(await drawer().locator('h2').textContent(), 'Disable Lib Core');
  await drawer().locator('.apply-btn', { hasText: "Turn off 2 mods (1 you didn't pick)" }).waitFor();
  assert.deepEqual(await groups(), ['You asked to turn off', 'Turned off too']);
  assert.deepEqual(await actions('asked-disable'), ['Lib Core turn off 1.0']);
  assert.deepEqual(await actions('dependent-off'), ['Alpha Mod turn off 1.0']);
  assert.equal(await drawer().locator('[data-group="dependent-off"] .plan-reason').textContent(), 'Needs Lib Core, which you are turning off');
  assert.equal(await drawer().locator('.foot-summary').textContent(), '');
  await applyAndClose();
  await row(page, 'Alpha').locator('.pill.off').waitFor();
  await row(page, 'Lib').locator('.pill.off').waitFor();
  await pane().getByRole('switch', { name: 'Turn on Lib Core' }).waitFor();
  assert.match(await pane().locator('.note.info').first().textContent(), /^Turned off: its files are kept in Vexlar\/disabled/);
  assert.equal(await pane().getByRole('button', { name: 'Reinstall' }).count(), 0);
  assert.equal(await pane().getByRole('button', { name: 'Remove' }).count(), 1);
  assert.equal(await railCount(page, 'f:disabled'), 2);
  assert.equal((await mod(page, 'Alpha')).installed_info.disabled, true);
});

test('"Switch to" beside "Install" makes the mods that are on those of a save', async () => {
  const { page } = t;
  await page.click('#saves-btn');
  const card = page.locator('#saves [data-save="set-two"]');
  await card.waitFor();
  assert.deepEqual(await card.locator('.card-actions button').allTextContents(), ['Install', 'Switch to', 'Export', 'Delete']);
  await card.getByRole('button', { name: 'Switch to' }).click();
  assert.equal(await drawer().locator('h2').textContent(), 'Switch to Set Two');
  await drawer().locator('.apply-btn', { hasText: 'Switch 3 mods' }).waitFor();
  assert.deepEqual(await groups(), ['You asked for', 'Turned off, not in this set', 'Also needed']);
  assert.deepEqual(await actions('asked'), ['Alpha Mod turn on 1.0']);
  assert.deepEqual(await actions('asked-disable'), ['Solo Mod turn off 1.0']);
  assert.deepEqual(await actions('depends'), ['Lib Core turn on 1.0']);
  await applyAndClose();
  await row(page, 'Solo').locator('.pill.off').waitFor();
  await row(page, 'Alpha').locator('.pill.ok').waitFor();
  const st = JSON.parse((await api(page, 'state')).body);
  assert.equal(st.counts.installed, 3);
  assert.equal(st.counts.disabled, 1);

  // Switching to it again changes nothing, and says so.
  await page.click('#saves-btn');
  await page.locator('#saves [data-save="set-two"]').getByRole('button', { name: 'Switch to' }).click();
  await toast(page, 'The mods that are on are already those of Set Two.').waitFor();
  assert.equal(await drawer().isVisible(), false);
});
