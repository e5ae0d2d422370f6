// The review drawer: planning, ticks and choices, applying with live
// progress, files in the way, bulk changes, sets and saves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { setup, listReady, row, toast, api, search } from './harness.mjs';

let t;
before(async () => {
  t = await setup('main');
  await listReady(t.page);
});
after(async () => t && t.teardown());

const drawer = () => t.page.locator('#review');
const applyBtn = () => drawer().locator('.apply-btn');

async function find(id) {
  await t.page.click('[data-filter="f:everything"]');
  await search(t.page, id);
  await row(t.page, id).waitFor();
}

// Waits for the apply job to end with "Done" in the footer.
async function applied() {
  await drawer().locator('.foot-status.ok', { hasText: 'Done' }).waitFor({ timeout: 120000 });
}

test('a recommendation unticked: the button counts only the requested install', async () => {
  const { page } = t;
  await find('ModA');
  await row(page, 'ModA').getByRole('button', { name: 'Install' }).click();
  assert.equal(await drawer().locator('h2').textContent(), 'Install Mod Alpha');
  await applyBtn().waitFor();
  // The keyboard starts at the drawer's heading, not the page's body.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Install Mod Alpha');
  assert.deepEqual(await drawer().locator('.plan-group h3').allTextContents(), ['You asked for', 'Also needed', 'Recommended extras']);
  assert.equal(await drawer().locator('[data-group="depends"] .plan-reason').textContent(), 'Needed by Mod Alpha');
  assert.equal(await drawer().locator('[data-group="recommends"] .plan-reason').textContent(), 'Recommended by Mod Alpha');
  // Each download names the host of its link, and its size where the index gives one.
  assert.equal(await drawer().locator('.plan-item[data-id="ModA"] .plan-size').textContent(), '127.0.0.1, 2 KB');
  assert.equal(await drawer().locator('.plan-item[data-id="Lib"] .plan-size').textContent(), '127.0.0.1');
  assert.equal(await drawer().locator('.plan-item[data-id="ModA"] .plan-host').getAttribute('title'), '127.0.0.1');
  assert.equal(await applyBtn().textContent(), 'Install 3 mods');
  const rec = drawer().locator('.plan-item[data-id="RecMod"] input[type=checkbox]');
  assert.equal(await rec.isChecked(), true);
  const planned = page.waitForResponse((r) => r.url().endsWith('/api/plan'));
  await rec.uncheck();
  const body = (await planned).request().postDataJSON();
  assert.deepEqual(body.optional, { RecMod: false });
  await drawer().locator('.apply-btn', { hasText: 'Install 2 mods' }).waitFor();
  assert.match(await drawer().locator('.plan-item[data-id="RecMod"]').getAttribute('class'), /dim/);
  // Drawn again, the plan keeps the focus on the tick it was on.
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Tick RecMod');
  await applyBtn().click();
  await applied();
  // Every stage lit as done; the toast names the review; the log ends with
  // its last line.
  const log = await drawer().locator('.log').textContent();
  assert.ok(log.endsWith('Done\n'), log);
  assert.equal(log.includes('null'), false);
  assert.equal(await drawer().locator('.stage').count(), 2);
  assert.equal(await drawer().locator('.stage.done').count(), 2);
  assert.equal(await drawer().getByRole('button', { name: 'Launch KSP' }).count(), 1);
  await toast(page, 'Install Mod Alpha: done.').waitFor();
  // Escape leaves a review from which an apply was started open.
  await page.keyboard.press('Escape');
  assert.equal(await drawer().isVisible(), true);
  await drawer().getByRole('button', { name: 'Close' }).last().click();
  assert.equal(await drawer().isVisible(), false);
  await row(page, 'ModA').locator('.pill.ok', { hasText: 'Installed 1.0' }).waitFor();
  await find('RecMod');
  assert.equal(await row(page, 'RecMod').getByRole('button', { name: 'Install' }).count(), 1);
});

test('a choice changed twice within 120 ms asks for one plan', async () => {
  const { page } = t;
  await find('Chooser');
  await row(page, 'Chooser').getByRole('button', { name: 'Install' }).click();
  await applyBtn().waitFor();
  const select = drawer().locator('.choice select');
  assert.deepEqual(await select.locator('option').allTextContents(), ['Provider A (0 downloads)', 'Provider B (0 downloads)']);
  assert.equal(await drawer().locator('.choice-help').textContent(), 'Several mods can provide Virtual. Pick one.');
  const plans = [];
  const onRequest = (r) => {
    if (r.url().endsWith('/api/plan')) plans.push(r.postDataJSON());
  };
  page.on('request', onRequest);
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/plan'));
  // Two changes in one task: well within the 120 ms wait.
  await select.evaluate((el) => {
    el.value = 'ProvB';
    el.dispatchEvent(new Event('change'));
    el.value = 'ProvA';
    el.dispatchEvent(new Event('change'));
    el.value = 'ProvB';
    el.dispatchEvent(new Event('change'));
  });
  await answered;
  await drawer().locator('.plan-item[data-id="ProvB"]').waitFor();
  page.off('request', onRequest);
  assert.equal(plans.length, 1);
  assert.deepEqual(Object.values(plans[0].choices), ['ProvB']);
  await drawer().getByRole('button', { name: 'Close' }).click();
});

test('files in the way, then "Replace and continue"', async () => {
  const { page } = t;
  await find('Blocker');
  await row(page, 'Blocker').getByRole('button', { name: 'Install' }).click();
  await applyBtn().waitFor();
  assert.equal(await drawer().locator('.overwrite').count(), 0);
  await applyBtn().click();
  await drawer().locator('.foot-title', { hasText: 'Files are in the way' }).waitFor({ timeout: 120000 });
  assert.equal(await drawer().locator('.overwrite input').isChecked(), true);
  // Nothing was installed: the check comes before the first change.
  assert.equal(await drawer().locator('.stage.done').count(), 0);
  assert.match(await drawer().locator('.log-error').textContent(), /Blocker/);
  const second = page.waitForRequest((r) => r.url().endsWith('/api/apply'));
  await drawer().getByRole('button', { name: 'Replace and continue' }).click();
  assert.equal((await second).postDataJSON().overwrite, true);
  await applied();
  await drawer().getByRole('button', { name: 'Close' }).last().click();
  await row(page, 'Blocker').locator('.pill.ok').waitFor();
});

test('bulk select: install, update and remove', async () => {
  const { page } = t;
  await page.click('[data-filter="f:everything"]');
  await search(page, 'Bulk');
  await row(page, 'BulkA').locator('input').check();
  await row(page, 'BulkB').locator('input').check();
  assert.equal(await page.locator('#list-summary .count').textContent(), '2 selected');
  await page.locator('#list-summary').getByRole('button', { name: 'Install 2' }).click();
  assert.equal(await drawer().locator('h2').textContent(), 'Install 2 mods');
  await drawer().locator('.apply-btn', { hasText: 'Install 2 mods' }).click();
  await applied();
  await toast(page, 'Install 2 mods: done.').waitFor();
  // The ticks are cleared.
  await page.locator('#list-summary .count', { hasText: '2 mods match' }).waitFor();
  assert.equal(await row(page, 'BulkA').locator('input').isChecked(), false);
  await drawer().getByRole('button', { name: 'Close' }).last().click();

  await search(page, 'Old Mod');
  await row(page, 'OldMod').locator('input').check();
  await page.locator('#list-summary').getByRole('button', { name: 'Update 1' }).click();
  assert.equal(await drawer().locator('h2').textContent(), 'Update selected mods');
  assert.equal(await drawer().locator('.plan-action').first().textContent(), 'update 1.0 to 2.0');
  await drawer().locator('.apply-btn', { hasText: 'Update 1 mod' }).click();
  await applied();
  await drawer().getByRole('button', { name: 'Close' }).last().click();
  await row(page, 'OldMod').locator('.pill.ok', { hasText: 'Installed 2.0' }).waitFor();
  assert.equal(await page.locator('#update-all').isVisible(), false);

  await search(page, 'Bulk');
  await page.locator('#list-summary').getByRole('button', { name: 'Select all shown' }).click();
  const remove = page.locator('#list-summary').getByRole('button', { name: 'Remove 2' });
  assert.equal(await page.locator('#list-summary').getByRole('button', { name: 'Install 0' }).isDisabled(), true);
  await remove.click();
  assert.equal(await drawer().locator('h2').textContent(), 'Remove 2 mods');
  await drawer().locator('.apply-btn', { hasText: 'Remove 2 mods' }).waitFor();
  assert.deepEqual(await drawer().locator('.plan-group h3').allTextContents(), ['You asked to remove']);
  await drawer().locator('.apply-btn').click();
  await applied();
  await drawer().getByRole('button', { name: 'Close' }).last().click();
  await row(page, 'BulkA').getByRole('button', { name: 'Install' }).waitFor();
  await page.click('#brand');
});

test('a set whose mods are all installed: a toast and no review', async () => {
  const { page } = t;
  await page.click('#saves-btn');
  const card = page.locator('#saves .card[data-set="parallax"]');
  await card.waitFor();
  await card.getByRole('button', { name: 'Install' }).click();
  await toast(page, 'Everything in the Parallax terrain set is already installed.').waitFor();
  assert.equal(await drawer().isVisible(), false);
  assert.equal(await page.locator('#saves').isVisible(), true);
});

test('a set or a file whose mods were skipped opens a review that lists them, never "already installed"', async () => {
  const { page } = t;
  if (!(await page.locator('#saves').isVisible())) await page.click('#saves-btn');
  const card = page.locator('#saves .card[data-set="essentials"]');
  await card.waitFor();
  await card.getByRole('button', { name: 'Install' }).click();
  await drawer().locator('h2', { hasText: 'Install the Essentials set' }).waitFor();
  await applyBtn().waitFor();
  const notes = await drawer().locator('.note.warn').allTextContents();
  assert.equal(notes.length, 10);
  assert.equal(notes[0], "KSPCommunityFixes isn't in the mod index (it may be a CKAN modpack listed as a mod, or a mod that was removed), so it was skipped.");
  assert.equal(await drawer().locator('.nothing').textContent(), 'Nothing needs to change.');
  assert.equal(await applyBtn().textContent(), 'Nothing to do');
  assert.equal(await toast(page, 'Everything in the Essentials set is already installed.').count(), 0);
  await drawer().getByRole('button', { name: 'Close' }).click();

  // A file with one mod to install and one the index lacks: the review
  // keeps the skipped one in sight.
  await page.click('#folder-btn');
  const choosing = page.waitForEvent('filechooser');
  await page.locator('#menu').getByRole('menuitem', { name: 'Import a mod list file and install it' }).click();
  const pack = { spec_version: 1, identifier: 'pack', name: 'Half known', kind: 'metapackage', version: '1', depends: [{ name: 'BulkB' }, { name: 'GoneMod' }] };
  await (await choosing).setFiles({ name: 'half.ckan', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(pack)) });
  await drawer().locator('h2', { hasText: 'Install Half known' }).waitFor();
  await drawer().locator('.apply-btn', { hasText: 'Install 1 mod' }).waitFor();
  // BulkB was installed and removed before: its archive is in the cache.
  assert.equal(await drawer().locator('.plan-item[data-id="BulkB"] .plan-size').textContent(), 'cached');
  assert.deepEqual(await drawer().locator('.note.warn').allTextContents(), [
    "GoneMod isn't in the mod index (it may be a CKAN modpack listed as a mod, or a mod that was removed), so it was skipped.",
  ]);
  await drawer().getByRole('button', { name: 'Close' }).click();
});

test('saves: save the current mods, install, export and delete', async () => {
  const { page } = t;
  if (!(await page.locator('#saves').isVisible())) await page.click('#saves-btn');
  await page.locator('#saves .empty-saves').waitFor();
  await page.fill('#saves input[type=text]', '  Career 1.12  ');
  await page.locator('#saves').getByRole('button', { name: 'Save current mods' }).click();
  await toast(page, /Saved \d+ mods as Career 1.12/).waitFor();
  const card = page.locator('#saves .card.save[data-save="career-1-12"]');
  await card.waitFor();
  assert.match(await card.locator('.muted').textContent(), /^\d+ mods for KSP 1\.12\.5, saved /);
  const download = page.waitForEvent('download');
  await card.getByRole('button', { name: 'Export' }).click();
  assert.equal((await download).suggestedFilename(), 'career-1-12.ckan');
  await card.getByRole('button', { name: 'Install' }).click();
  await toast(page, 'Everything in Career 1.12 is already installed.').waitFor();
  page.once('dialog', (d) => {
    assert.equal(d.message(), 'Delete the save "Career 1.12"? Your installed mods stay as they are.');
    d.accept();
  });
  await card.getByRole('button', { name: 'Delete' }).click();
  await page.locator('#saves .empty-saves').waitFor();
  assert.equal((await api(page, 'saves')).body.trim(), '[]');
  await page.keyboard.press('Escape');
});

test('export the installed mods to a file, and import files from the menu', async () => {
  const { page } = t;
  await page.click('#folder-btn');
  const saving = page.waitForEvent('download');
  await page.locator('#menu').getByRole('menuitem', { name: 'Export installed mods to a file' }).click();
  const download = await saving;
  assert.equal(download.suggestedFilename(), 'KSP-mods.ckan');
  const text = readFileSync(await download.path(), 'utf8');
  const pack = JSON.parse(text);
  assert.ok(pack.depends.some((d) => d.name === 'Installed1'));
  assert.match(text, /^\{\n  "/, 'indented by two spaces');
  await toast(page, `Exported ${pack.depends.length} mods to KSP-mods.ckan.`).waitFor();

  const importFile = async (name, body) => {
    await page.click('#folder-btn');
    const choosing = page.waitForEvent('filechooser');
    await page.locator('#menu').getByRole('menuitem', { name: 'Import a mod list file and install it' }).click();
    await (await choosing).setFiles({ name, mimeType: 'application/json', buffer: Buffer.from(body) });
  };
  await importFile('KSP-mods.ckan', text);
  await toast(page, 'Everything in that file is already installed.').waitFor();
  await importFile('bulk.ckan', JSON.stringify({ ...pack, name: 'Bulk pack', depends: [{ name: 'BulkA' }] }));
  await drawer().locator('h2', { hasText: 'Install Bulk pack' }).waitFor();
  await drawer().locator('.apply-btn', { hasText: 'Install 1 mod' }).waitFor();
  await drawer().getByRole('button', { name: 'Close' }).click();
});
