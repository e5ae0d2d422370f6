// The game's own saves on the page: a tab of the saves sheet with each
// save's vessels, craft files and the mods whose parts they use, what is
// already broken; and the saves an installed mod's parts are used in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, row, shot, lowContrast, api } from './harness.mjs';

let t;
before(async () => {
  t = await setup('vessels');
});
after(async () => t && t.teardown());

const text = async (loc) => (await loc.innerText()).replace(/\s+/g, ' ').trim();

test('the saves sheet shows the game saves, the mods they use and the vessels already broken', async () => {
  const { page } = t;
  await listReady(page);
  await page.click('#saves-btn');
  await page.locator('#saves .card[data-set]').first().waitFor();
  const tabs = page.locator('#saves [role=tab]');
  assert.deepEqual(await tabs.allInnerTexts(), ['Sets and modpacks', 'Game saves']);
  assert.equal(await tabs.first().getAttribute('aria-selected'), 'true');

  await page.locator('#saves [role=tab][data-tab=game]').click();
  const career = page.locator('#saves .game-save[data-game-save="My Career"]');
  await career.waitFor();
  assert.equal(await page.locator('#saves [role=tab][data-tab=game]').getAttribute('aria-selected'), 'true');
  assert.equal(await page.locator('#saves .card[data-set]').count(), 0);
  const cards = page.locator('#saves .game-save');
  assert.deepEqual(
    await Promise.all((await cards.all()).map((c) => text(c.locator('.card-head')))),
    ["Cut Short persistent.sfs can't be read, 0 craft files", 'My Career 3 vessels, 1 craft file', "The game's Ships folder 1 craft file"],
  );
  assert.deepEqual(await career.locator('.save-mods li').allInnerTexts(), ['Kerbal Attachment System 1 vessel', 'Near Future Solar 2 vessels, 1 craft file']);
  const broken = career.locator('.note.bad');
  assert.equal(await broken.count(), 1);
  assert.equal(
    await text(broken),
    'These vessels use parts no installed mod provides. They will be gone the next time this save loads: Old Probe (oldmod.antenna)',
  );
  const cut = page.locator('#saves .game-save[data-game-save="Cut Short"]');
  assert.equal(await text(cut.locator('.card-mods')), "Uses no mod's parts.");
  assert.equal(await text(cut.locator('.note.warn')), 'Vexlar can\'t read: persistent.sfs: line 4: the file ends inside "FLIGHTSTATE", opened on line 3');
  assert.deepEqual(await page.locator('#saves .game-save[data-game-save=""] .save-mods li').allInnerTexts(), ['Kerbal Attachment System 1 craft file']);
  assert.deepEqual(await lowContrast(page, '#saves'), []);
  await shot(page, 'game-saves');

  // The sheet opens again on the tab it showed; the other tab comes back.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#saves').isVisible(), false);
  await page.click('#saves-btn');
  await career.waitFor();
  await page.locator('#saves [role=tab][data-tab=packs]').click();
  await page.locator('#saves .card[data-set]').first().waitFor();
  assert.equal(await page.locator('#saves .game-save').count(), 0);
  await page.keyboard.press('Escape');
});

test("an installed mod's details say which saves use its parts", async () => {
  const { page } = t;
  await listReady(page);
  await row(page, 'NearFutureSolar').click();
  const used = page.locator('#detail .used-in li');
  await used.first().waitFor();
  assert.deepEqual(await used.allInnerTexts(), ['My Career: 2 vessels, 1 craft file']);

  await row(page, 'KAS').click();
  await page.locator('#detail .detail-id', { hasText: 'KAS' }).waitFor();
  await page.locator('#detail .used-in li').nth(1).waitFor();
  assert.deepEqual(await page.locator('#detail .used-in li').allInnerTexts(), ['My Career: 1 vessel', "The game's Ships folder: 1 craft file"]);

  await row(page, 'Unused').click();
  const none = page.locator('#detail .used-in-none');
  await none.waitFor();
  assert.equal(await text(none), 'No vessel or craft file in your game saves uses its parts. See your game saves');
  await none.getByRole('link', { name: 'See your game saves' }).click();
  await page.locator('#saves .game-save[data-game-save="My Career"]').waitFor();
  assert.equal(await page.locator('#saves [role=tab][data-tab=game]').getAttribute('aria-selected'), 'true');
});

test('a removal that deletes vessels: the warning in red above Apply, which waits for the tick', async () => {
  const { page } = t;
  const drawer = page.locator('#review');
  const applyBtn = drawer.locator('.apply-btn');
  // The sheet the test before opened.
  if (await page.locator('#saves').isVisible()) await page.keyboard.press('Escape');
  await listReady(page);

  // A mod no save uses: nothing to accept.
  await row(page, 'Unused').click();
  await page.locator('#detail .detail-id', { hasText: 'Unused' }).waitFor();
  await page.locator('#detail').getByRole('button', { name: 'Remove', exact: true }).click();
  await drawer.locator('.apply-btn', { hasText: 'Remove 1 mod' }).waitFor();
  assert.equal(await applyBtn.isDisabled(), false);
  assert.equal(await drawer.locator('.lost-vessels').count(), 0);
  await drawer.getByRole('button', { name: 'Close' }).click();

  await row(page, 'NearFutureSolar').click();
  await page.locator('#detail .detail-id', { hasText: 'NearFutureSolar' }).waitFor();
  await page.locator('#detail').getByRole('button', { name: 'Remove', exact: true }).click();
  const warning = drawer.locator('.lost-vessels .note.bad');
  await warning.waitFor();
  assert.deepEqual(await warning.allInnerTexts(), [
    'Removing Near Future Solar deletes 2 vessels of the save "My Career" when it next loads: Kerbin Station, Duna Relay 1. ' +
      'Removing Near Future Solar means 1 craft file of the save "My Career" no longer loads: saves/My Career/Ships/VAB/Relay.craft.',
  ]);
  // Red, in the footer above the button.
  const [r, g, b] = (await warning.evaluate((el) => getComputedStyle(el).borderLeftColor)).match(/\d+/g).map(Number);
  assert.ok(r > 200 && g < 150 && b < 150, `${r} ${g} ${b}`);
  assert.equal(await drawer.locator('.drawer-foot .lost-vessels').count(), 1);
  assert.ok((await warning.boundingBox()).y < (await applyBtn.boundingBox()).y);
  const tick = drawer.getByLabel('I understand these vessels will be lost');
  assert.equal(await tick.isChecked(), false);
  assert.equal(await applyBtn.isDisabled(), true);
  // Once the drawer has slid in.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  assert.deepEqual(await lowContrast(page, '#review'), []);
  await shot(page, 'lost-vessels');

  await tick.check();
  assert.equal(await applyBtn.isDisabled(), false);
  await tick.uncheck();
  assert.equal(await applyBtn.isDisabled(), true);
  // Without the tick the server refuses too.
  const refused = await api(page, 'apply', { remove: ['NearFutureSolar'] });
  assert.equal(refused.status, 400);
  assert.match(refused.body, /Removing Near Future Solar deletes 2 vessels/);

  await tick.check();
  await applyBtn.click();
  await drawer.locator('.foot-status.ok', { hasText: 'Done' }).waitFor({ timeout: 120000 });
  const log = await drawer.locator('.log').innerText();
  assert.match(log, /Copied the save "My Career" to .*backup/);
  await drawer.getByRole('button', { name: 'Close' }).last().click();
  await row(page, 'NearFutureSolar').getByRole('button', { name: 'Install' }).waitFor();
});
