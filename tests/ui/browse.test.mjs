// The list, its filters, search and paging, the detail pane, the keyboard,
// and the screenshots at three widths.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, row, railCount, shot, toast } from './harness.mjs';

let t;
before(async () => {
  t = await setup('main');
  await listReady(t.page);
});
after(async () => t && t.teardown());

const shownIds = (page) => page.locator('#list .row').evaluateAll((rows) => rows.map((r) => r.dataset.id));

test('the start-up index download ends with the list and the placeholder names the count', async () => {
  const { page } = t;
  await assert.doesNotReject(page.locator('#banner').waitFor({ state: 'hidden' }));
  assert.equal(await page.locator('#folder-name').textContent(), 'KSP');
  assert.equal(await page.locator('#folder-version').textContent(), 'KSP 1.12.5');
  assert.match(await page.locator('#search').getAttribute('placeholder'), /^Search 1,015 mods for KSP 1\.12\.5$/);
  assert.equal(await page.locator('#launch-btn').isEnabled(), true);
  assert.equal(await page.locator('.rail-note').textContent(), 'Compatible means made for KSP 1.12.5 or any 1.12.x. Change');
});

test('filters count the listed mods and show them', async () => {
  const { page } = t;
  const expect = { 'f:everything': 1016, 'f:compatible': 1015, 'f:installed': 5, 'f:updates': 1, 'f:incompatible': 1, 'f:recommended': 1, 'f:notinstalled': 1010 };
  for (const [key, n] of Object.entries(expect)) assert.equal(await railCount(page, key), n, key);
  await page.click('[data-filter="f:installed"]');
  assert.deepEqual(new Set(await shownIds(page)), new Set(['Installed1', 'Replaced', 'ParallaxContinued', 'OldMod', 'HandMod']));
  assert.equal(await page.locator('#list-summary .count').textContent(), '5 mods');
  await page.click('[data-filter="f:updates"]');
  assert.deepEqual(await shownIds(page), ['OldMod']);
  assert.equal(await row(page, 'OldMod').locator('.pill.info').textContent(), '2.0 available');
  assert.equal(await page.locator('#update-all').textContent(), 'Update all (1)');
  await page.click('[data-filter="f:incompatible"]');
  assert.deepEqual(await shownIds(page), ['Ancient']);
  assert.equal(await row(page, 'Ancient').locator('.pill.bad').textContent(), 'KSP 1.3');
  await page.click('[data-filter="f:recommended"]');
  assert.deepEqual(await shownIds(page), ['ParallaxContinued']);
  // A group with its three-way switch.
  await page.click('[data-filter="g:parts"]');
  assert.equal(await page.locator('#group-switch').isVisible(), true);
  const parts = await railCount(page, 'g:parts');
  assert.equal(await page.locator('#list-summary .count').textContent(), `${parts} mods`);
  await page.click('#group-switch [data-mode="incompatible"]');
  assert.equal(await page.locator('.list-empty').textContent(), 'Nothing here.');
  await page.click('#group-switch [data-mode="compatible"]');
  await page.click('[data-filter="f:compatible"]');
  assert.equal(await page.locator('#group-switch').isVisible(), false);
});

test('paging shows 400 rows at a time', async () => {
  const { page } = t;
  await page.click('#brand');
  const total = await railCount(page, 'f:compatible');
  assert.equal(await page.locator('#list .row').count(), 400);
  assert.equal(await page.locator('.more button').textContent(), 'Show 400 more');
  await page.click('.more button');
  assert.equal(await page.locator('#list .row').count(), 800);
  assert.equal(await page.locator('.more button').textContent(), `Show ${total - 800} more`);
  await page.click('.more button');
  assert.equal(await page.locator('#list .row').count(), total);
  assert.equal(await page.locator('.more').count(), 0);
  // Choosing a filter starts again at 400.
  await page.click('[data-filter="f:everything"]');
  assert.equal(await page.locator('#list .row').count(), 400);
  await page.click('#brand');
});

test('search with tag: and author: words, and the nothing-matches text', async () => {
  const { page } = t;
  await page.fill('#search', 'tag:parts author:ann');
  const ids = await shownIds(page);
  // ModA (Annabel Smith, parts) and the fillers tagged parts, all by Annabel; not
  // BulkA (parts, by Bob) nor RecMod (by Ann Other, graphics).
  assert.equal(ids.length, 101);
  assert.ok(ids.includes('ModA'));
  assert.ok(!ids.includes('BulkA') && !ids.includes('RecMod'));
  assert.equal(await page.locator('#list-summary .count').textContent(), '101 mods match');
  await page.fill('#search', 'zzzq nothing');
  assert.equal(await page.locator('.list-empty').innerText(), 'Nothing matches “zzzq nothing”.\nTry fewer words, or search Everything.');
  // A tag chip searches its tag and brings the Compatible filter back.
  await page.click('[data-filter="f:installed"]');
  await page.fill('#search', '');
  await row(page, 'Installed1').click();
  await page.locator('.chip', { hasText: 'convenience' }).click();
  assert.equal(await page.inputValue('#search'), 'tag:convenience');
  assert.equal(await page.locator('[data-filter="f:compatible"]').getAttribute('aria-pressed'), 'true');
  await page.click('#brand');
  assert.equal(await page.inputValue('#search'), '');
});

test('the detail pane of an installed, a hand-installed, an incompatible and a replaced mod', async () => {
  const { page } = t;
  const pane = page.locator('#detail');
  await page.click('[data-filter="f:everything"]');
  await page.fill('#search', 'Installed One');
  await row(page, 'Installed1').click();
  await pane.locator('.detail-name', { hasText: 'Installed One' }).waitFor();
  for (const label of ['Remove', 'Reinstall', 'Open folder']) assert.equal(await pane.getByRole('button', { name: label, exact: true }).count(), 1, label);
  assert.equal(await pane.locator('.pills .pill.ok').textContent(), 'Installed 1.0');
  assert.equal(await pane.locator('.detail-description').innerText(), 'First line.\nSecond line.');
  assert.deepEqual(await pane.locator('.links a').allTextContents(), ['Homepage', 'Source code']);
  assert.equal(await pane.locator('.links a').first().getAttribute('target'), '_blank');
  assert.equal(await pane.locator('.files summary').textContent(), '2 installed files');
  assert.match(await pane.locator('.facts').innerText(), /License\s+MIT/);
  assert.equal(await pane.locator('.version-line .v-installed').textContent(), 'installed');

  await page.fill('#search', 'HandMod');
  await row(page, 'HandMod').click();
  await pane.locator('.detail-name', { hasText: 'Hand Made' }).waitFor();
  assert.equal(
    await pane.locator('.note.warn').textContent(),
    "Installed by hand, so Vexlar can't update or remove it. Installing it from the index moves your copy to a backup and lets Vexlar manage it from then on.",
  );
  assert.equal(await pane.getByRole('button', { name: 'Install from index' }).count(), 1);
  assert.equal(await row(page, 'HandMod').locator('.pill').textContent(), 'Installed by hand');

  await page.fill('#search', 'Ancient');
  await row(page, 'Ancient').click();
  await pane.locator('.detail-name', { hasText: 'Ancient Rockets' }).waitFor();
  assert.match(await pane.locator('.note.warn').textContent(), /No version of this mod is made for KSP 1\.12\.5\. The newest, 0\.9, is made for KSP 1\.3\./);
  assert.equal(await pane.getByRole('button', { name: 'Install 0.9 anyway' }).count(), 1);
  assert.equal(await row(page, 'Ancient').getAttribute('class'), 'row dim selected');

  await page.fill('#search', 'Old Thing');
  await row(page, 'Replaced').click();
  await pane.locator('.detail-name', { hasText: 'Old Thing' }).waitFor();
  assert.equal(await pane.locator('.note.warn').textContent(), 'This mod has been replaced by New Thing.');
  assert.equal(await pane.getByRole('button', { name: 'Switch to New Thing' }).count(), 1);
  // The replacement's link finds it even though the search hides it.
  await pane.locator('.note.warn a', { hasText: 'New Thing' }).click();
  await pane.locator('.detail-name', { hasText: 'New Thing' }).waitFor();
  assert.equal(await page.inputValue('#search'), '');
  assert.equal(await row(page, 'NewThing').getAttribute('class'), 'row selected');
  await page.click('#brand');
});

test('the keyboard: "/" focuses the search, Tab shows focus, Escape closes', async () => {
  const { page } = t;
  await page.locator('#list .row').first().click();
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  // "/" inside a text field is typed, not caught.
  await page.keyboard.type('a/b');
  assert.equal(await page.inputValue('#search'), 'a/b');
  await page.fill('#search', '');
  // Tab from the search reaches the top bar's buttons, each showing its focus.
  for (const id of ['refresh-btn', 'saves-btn', 'settings-btn', 'launch-btn']) {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), id);
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.equal(outline, 'solid', id);
  }
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.filter), 'f:compatible');
  // Escape closes the menu, the settings and the saves drawer.
  await page.click('#folder-btn');
  assert.equal(await page.locator('#menu').isVisible(), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#menu').isVisible(), false);
  await page.click('#settings-btn');
  await page.locator('#modal').waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#modal').isVisible(), false);
  await page.click('#saves-btn');
  await page.locator('#saves').waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#saves').isVisible(), false);
  // A review closes with Escape while nothing was applied from it.
  await page.fill('#search', 'BulkA');
  await row(page, 'BulkA').getByRole('button', { name: 'Install' }).click();
  await page.locator('#review .apply-btn').waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#review').isVisible(), false);
  await page.click('#brand');
});

// Clicking outside the menu closes it.
test('the game folder menu closes on a click outside', async () => {
  const { page } = t;
  await page.click('#folder-btn');
  const items = await page.locator('#menu .menu-item').allTextContents();
  assert.ok(items.some((s) => s.startsWith('KSP')));
  for (const label of ['Add another game folder', 'Type a folder path', 'Stop managing KSP', 'Open game folder', 'Open GameData', 'Export installed mods to a file', 'Import a mod list file and install it', 'Saved modpacks']) {
    assert.ok(items.includes(label), label);
  }
  await page.mouse.click(700, 500);
  assert.equal(await page.locator('#menu').isVisible(), false);
});

test('screenshots at 1400, 1000 and 800 px: a mod selected, a review, the settings', async () => {
  const { page } = t;
  for (const width of [1400, 1000, 800]) {
    await page.setViewportSize({ width, height: 860 });
    await page.click('#brand');
    await row(page, 'ModA').click({ position: { x: 120, y: 20 } });
    await page.locator('#detail .detail-name', { hasText: 'Mod Alpha' }).waitFor();
    const detail = await page.locator('#detail').boundingBox();
    const list = await page.locator('#list').boundingBox();
    if (width >= 1100) assert.equal(Math.round(detail.width), 440);
    else if (width >= 900) assert.equal(Math.round(detail.width), 360);
    else assert.ok(detail.x < list.x + list.width, 'the detail floats over the list');
    await shot(page, `list-${width}`);
    await page.locator('#detail .detail-actions').getByRole('button', { name: 'Install', exact: true }).click();
    await page.locator('#review .apply-btn').waitFor();
    assert.equal(Math.round((await page.locator('#review').boundingBox()).width), Math.min(470, width));
    await shot(page, `review-${width}`);
    await page.keyboard.press('Escape');
    await page.click('#settings-btn');
    await page.locator('#modal .modal').waitFor();
    await shot(page, `settings-${width}`);
    await page.keyboard.press('Escape');
    if (width < 900) {
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#detail').isVisible(), false, 'Escape closes the floating detail');
    }
  }
  await page.setViewportSize({ width: 1400, height: 900 });
  assert.equal(await toast(page, 'error').count(), 0);
});
