// Plans and applies as a player meets them: a refresh that could not
// download, updates that say what they change, extras with their own
// dependencies, a removal that takes other mods with it, applies that go on
// behind a closed drawer, failures that can or can't pass on a retry, and
// the list while another folder's mods load.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, row, toast, api, search, holdAnswers, railCount } from './harness.mjs';

let t;
before(async () => {
  t = await setup('plans');
  await listReady(t.page);
});
after(async () => t && t.teardown());

const drawer = () => t.page.locator('#review');
const applyBtn = () => drawer().locator('.apply-btn');

async function open(id, button = 'Install') {
  await t.page.click('[data-filter="f:everything"]');
  await search(t.page, id);
  await row(t.page, id).getByRole('button', { name: button }).click();
  await applyBtn().waitFor();
}

test('a refresh that could not download keeps the index it had and says so', async () => {
  const { page, world } = t;
  await world.send('repo-down');
  await page.click('#refresh-btn');
  const banner = page.locator('#banner.warn');
  await banner.waitFor();
  const text = await banner.innerText();
  assert.ok(text.includes(world.repo), text);
  assert.match(text, /The mod index couldn't be updated\./);
  assert.match(text, /server answered 503/);
  assert.match(text, /Using the copy from .*\d{4}/);
  assert.equal(await toast(page, 'Mod index is up to date.').count(), 0);
  // It goes with a refresh that works.
  await world.send('repo-up');
  await banner.getByRole('button', { name: 'Try again' }).click();
  await toast(page, 'Mod index is up to date.').waitFor();
  assert.equal(await page.locator('#banner').isVisible(), false);
});

test('"Update all" says what each update changes, and an unticked update stays out', async () => {
  const { page } = t;
  await page.click('#update-all');
  await applyBtn().waitFor();
  assert.equal(await drawer().locator('h2').textContent(), 'Update all mods');
  const alpha = drawer().locator('.plan-item[data-id="Alpha"]');
  assert.match(await alpha.locator('.plan-changes').textContent(), /^Released .*2025 · for KSP 1\.12 · now needs Gamma Lib · no longer needs Delta Lib · Changelog$/);
  assert.equal(await alpha.locator('.plan-changes a').getAttribute('href'), 'https://example.invalid/alpha/changes');
  assert.equal(await drawer().locator('.plan-item[data-id="Beta"] .plan-changes').textContent(), 'for KSP 1.12');
  assert.equal(await applyBtn().textContent(), 'Apply 4 changes');

  const planned = page.waitForRequest((r) => r.url().endsWith('/api/plan'));
  await drawer().locator('.plan-item[data-id="Beta"] input').uncheck();
  assert.deepEqual((await planned).postDataJSON().upgrade, ['Alpha']);
  await drawer().locator('.apply-btn', { hasText: 'Apply 3 changes' }).waitFor();
  const beta = drawer().locator('.plan-item[data-id="Beta"]');
  assert.match(await beta.getAttribute('class'), /dim/);
  assert.equal(await beta.locator('input').isChecked(), false);
  // Ticked again, and out again.
  await beta.locator('input').check();
  await drawer().locator('.apply-btn', { hasText: 'Apply 4 changes' }).waitFor();
  await beta.locator('input').uncheck();
  await drawer().locator('.apply-btn:enabled', { hasText: 'Apply 3 changes' }).click();
  await drawer().locator('.foot-status.ok', { hasText: 'Done' }).waitFor({ timeout: 120000 });
  await toast(page, 'Update all mods: done.').waitFor();
  await drawer().getByRole('button', { name: 'Close' }).last().click();
  await search(page, 'Alpha');
  await row(page, 'Alpha').locator('.pill.ok', { hasText: 'Installed 2.0' }).waitFor();
  await search(page, 'Beta');
  assert.equal(await row(page, 'Beta').getByRole('button', { name: 'Update' }).count(), 1);
});

test('extras say what they add, keep their own dependencies under them, and leave out with one switch', async () => {
  const { page } = t;
  await open('Station');
  assert.deepEqual(await drawer().locator('.plan-group h3').allTextContents(), ['You asked for', 'Recommended extras']);
  const extras = drawer().locator('[data-group="recommends"]');
  assert.deepEqual(await extras.locator('.plan-item').evaluateAll((els) => els.map((e) => e.dataset.id + (e.classList.contains('plan-sub') ? ' under' : ''))), [
    'Crew',
    'Lights',
    'LightLib under',
  ]);
  assert.equal(await extras.locator('.extras-summary').textContent(), 'Extras add 3 mods, 3.5 MB');
  assert.equal(await applyBtn().textContent(), 'Install 4 mods');
  const planned = page.waitForRequest((r) => r.url().endsWith('/api/plan'));
  await extras.getByLabel('Leave them out').check();
  assert.deepEqual((await planned).postDataJSON().optional, { Lights: false, Crew: false });
  await drawer().locator('.apply-btn', { hasText: 'Install 1 mod' }).waitFor();
  assert.equal(await extras.locator('.extras-summary').textContent(), 'Extras left out');
  assert.equal(await drawer().locator('.plan-item[data-id="LightLib"]').count(), 0);
  await extras.getByLabel('Leave them out').uncheck();
  await drawer().locator('.apply-btn', { hasText: 'Install 4 mods' }).waitFor();
  await drawer().getByRole('button', { name: 'Close' }).click();
});

test('a removal that takes other mods with it says so on its button, in red', async () => {
  const { page } = t;
  await search(page, 'Core Library');
  await row(page, 'Core').click();
  await page.locator('#detail').getByRole('button', { name: 'Remove', exact: true }).click();
  await applyBtn().waitFor();
  assert.equal(await applyBtn().textContent(), "Remove 6 mods (5 you didn't pick)");
  assert.equal(await applyBtn().evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(239, 106, 82)');
  // Keeping the others leaves a plain removal.
  for (let i = 1; i <= 5; i++) await drawer().locator(`.plan-item[data-id="Dep${i}"] input`).uncheck();
  await drawer().locator('.apply-btn', { hasText: /^Remove 1 mod$/ }).waitFor();
  assert.notEqual(await applyBtn().evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(239, 106, 82)');
  await drawer().getByRole('button', { name: 'Close' }).click();
});

test('the detail pane names the installed mods that need a mod and those that recommend it', async () => {
  const { page } = t;
  await search(page, 'core');
  await row(page, 'Core').click();
  const detail = page.locator('#detail');
  await detail.locator('.detail-name', { hasText: 'Core Library' }).waitFor();
  const needed = detail.locator('[data-holders="needed_by"] li');
  assert.deepEqual(await needed.allTextContents(), ['Dependent 1', 'Dependent 2', 'Dependent 3', 'Dependent 4', 'Dependent 5']);
  assert.equal(await detail.locator('.holders-note').textContent(), 'Removing it removes these too.');
  assert.deepEqual(await detail.locator('[data-holders="recommended_by"] li').allTextContents(), ['Hub Station']);
  // Each is a link to its own details, which need nothing of it.
  await needed.first().locator('a').click();
  await detail.locator('.detail-name', { hasText: 'Dependent 1' }).waitFor();
  assert.equal(await detail.locator('[data-holders]').count(), 0);
  // The search that hid it was cleared to show its row.
  assert.equal(await page.inputValue('#search'), '');
  await row(page, 'Dep1').waitFor();
});

test('an apply goes on behind a closed drawer and beside another, and its end is told', async () => {
  const { page, world } = t;
  await open('Slow');
  await applyBtn().click();
  const jobs = page.locator('#jobs');
  await jobs.locator('.jobs-title', { hasText: 'Install Slow Mod' }).waitFor();
  await drawer().getByRole('button', { name: 'Close' }).click();
  assert.equal(await drawer().isVisible(), false);
  assert.equal(await jobs.isVisible(), true);
  // Another install from a row while the first still downloads.
  await open('Crew');
  await applyBtn().click();
  await drawer().locator('.stage').first().waitFor();
  await world.send('release Slow');
  await toast(page, 'Install Slow Mod: done.').waitFor({ timeout: 120000 });
  await toast(page, 'Install Crew Pack: done.').waitFor({ timeout: 120000 });
  await jobs.waitFor({ state: 'hidden' });
  await drawer().getByRole('button', { name: 'Close' }).first().click();
  await search(page, 'Slow Mod');
  await row(page, 'Slow').locator('.pill.ok', { hasText: 'Installed 1.0' }).waitFor();
});

test('a failure a retry can pass offers "Try again"; one it can\'t offers only "Back"', async () => {
  const { page, world } = t;
  await open('Flaky');
  await applyBtn().click();
  const foot = drawer().locator('.drawer-foot');
  await foot.locator('.foot-title', { hasText: 'Stopped' }).waitFor({ timeout: 120000 });
  await foot.getByRole('button', { name: 'Try again' }).waitFor();
  assert.match(await foot.locator('.foot-error').textContent(), /503/);
  assert.equal((await foot.textContent()).includes('null'), false);
  assert.equal((await drawer().locator('.log').textContent()).includes('null'), false);
  await toast(page, /^Install Flaky Mod: .*503/).waitFor();
  await foot.getByRole('button', { name: 'Back' }).click();
  await applyBtn().waitFor();
  await drawer().getByRole('button', { name: 'Close' }).click();

  // The folder changes under a running apply: trying the same again would
  // act on another folder.
  await open('Slower');
  await applyBtn().click();
  await page.locator('#jobs').waitFor();
  assert.equal((await api(page, 'instance/select', { path: world.other })).status, 200);
  await world.send('release Slower');
  await foot.locator('.foot-error', { hasText: 'the game folder changed while Vexlar was working on it' }).waitFor({ timeout: 120000 });
  await foot.getByRole('button', { name: 'Back' }).waitFor();
  await page.locator('#folder-name', { hasText: 'Second KSP' }).waitFor();
  assert.equal(await foot.getByRole('button', { name: 'Try again' }).count(), 0);
  await drawer().getByRole('button', { name: 'Close' }).click();
});

test('switching folders and saving settings show the list loading, never the old rows', async () => {
  const { page, world } = t;
  // From the second folder, where nothing is installed.
  if ((await page.locator('#folder-name').textContent()) !== 'Second KSP') {
    assert.equal((await api(page, 'instance/select', { path: world.other })).status, 200);
    await page.reload();
    await page.locator('#folder-name', { hasText: 'Second KSP' }).waitFor();
  }
  await page.click('[data-filter="f:installed"]');
  await search(page, '');
  await page.locator('.list-empty', { hasText: 'Nothing installed yet. Find a mod and press Install.' }).waitFor();
  let held = await holdAnswers(page, 'mods');
  try {
    await page.click('#folder-btn');
    await page.locator('#menu .menu-item.folder', { hasText: /^KSP/ }).click();
    await page.locator('#folder-name', { hasText: /^KSP$/ }).waitFor();
    assert.equal(await page.locator('#list').innerText(), 'Loading the mods for KSP.');
    assert.equal(await page.locator('#list .row').count(), 0);
    assert.equal(await page.locator('#update-all').isVisible(), false);
  } finally {
    await held.release();
  }
  await row(page, 'Alpha').waitFor();
  assert.ok((await railCount(page, 'f:installed')) >= 9);

  // Settings that change what counts as compatible.
  await search(page, 'Alpha');
  await row(page, 'Alpha').click();
  await page.locator('#detail .detail-name', { hasText: 'Alpha Parts' }).waitFor();
  held = await holdAnswers(page, 'mods');
  try {
    await page.click('#settings-btn');
    await page.locator('#modal .tick-line input').first().uncheck();
    await page.locator('#modal').getByRole('button', { name: 'Save' }).click();
    await page.locator('#list .loading').waitFor();
    assert.equal(await page.locator('#list .row').count(), 0);
    assert.equal(await page.locator('#detail').evaluate((el) => el.inert), true);
  } finally {
    await held.release();
  }
  await row(page, 'Alpha').waitFor();
  assert.equal(await page.locator('#detail').evaluate((el) => el.inert), false);
  await toast(page, 'Settings saved.').waitFor();
  await search(page, '');
});

test('"Delete downloads" asks first', async () => {
  const { page } = t;
  const files = async () => JSON.parse((await api(page, 'state')).body).cache.files;
  assert.ok((await files()) > 0);
  await page.click('#settings-btn');
  const modal = page.locator('#modal .modal');
  let asked = '';
  page.once('dialog', (d) => {
    asked = d.message();
    d.dismiss();
  });
  await modal.getByRole('button', { name: 'Delete downloads' }).click();
  assert.match(asked, /^Delete the \d+ kept downloads \(.+\)\? /);
  assert.ok((await files()) > 0);
  assert.equal(await modal.isVisible(), true);
  page.once('dialog', (d) => d.accept());
  await modal.getByRole('button', { name: 'Delete downloads' }).click();
  await toast(page, 'Downloads deleted.').waitFor();
  assert.equal(await files(), 0);
});
