// The list, its filters, search and paging, the detail pane, the keyboard,
// and the screenshots at three widths.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, row, railCount, shot, toast, search, showMore, holdAnswers, lowContrast, focusInside, overlap } from './harness.mjs';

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

test('while the list loads it says so: no rows, no counts', async () => {
  const { page } = t;
  const held = await holdAnswers(page, 'mods');
  try {
    await page.reload();
    await page.locator('#folder-name', { hasText: 'KSP' }).waitFor();
    await page.waitForFunction(() => /Search 1,015 mods/.test(document.getElementById('search').placeholder));
    assert.equal(await page.locator('#list').innerText(), 'Loading the mods for KSP.');
    assert.equal(await page.locator('#list .row').count(), 0);
    assert.deepEqual(new Set(await page.locator('#rail .rail-count').allTextContents()), new Set(['']));
    assert.equal(await page.locator('#list-summary').textContent(), '');
  } finally {
    await held.release();
  }
  await listReady(page);
  assert.equal(await railCount(page, 'f:compatible'), 1015);
});

test('no "null" is printed: an empty result, one tick with no update to offer', async () => {
  const { page } = t;
  await search(page, 'zzzq nothing');
  assert.equal(await page.locator('#list-summary').textContent(), '0 mods match');
  await search(page, 'BulkA');
  await row(page, 'BulkA').locator('input').check();
  assert.equal(await page.locator('#list-summary').textContent(), '1 selectedInstall 1Remove 0Select all shownClear');
  await page.locator('#list-summary').getByRole('button', { name: 'Clear' }).click();
  await search(page, '');
});

// The search's placeholder fits its field, or ends in an ellipsis: cut bare,
// "for KSP 1.12.5" would read "for KSP 1.12".
async function placeholderWhole(page) {
  // The placeholder as the field's text, for a moment, tells its width (a
  // value set from a script starts no search).
  const { fits, ellipsis, text } = await page.locator('#search').evaluate((el) => {
    const typed = el.value;
    el.value = el.placeholder;
    const fits = el.scrollWidth <= el.clientWidth;
    el.value = typed;
    return { fits, ellipsis: getComputedStyle(el).textOverflow === 'ellipsis', text: el.placeholder };
  });
  assert.ok(fits || ellipsis, text);
}

// Runs the steps at a window width, and goes back to 1400 px whatever happens.
async function atWidth(width, steps) {
  await t.page.setViewportSize({ width, height: 860 });
  try {
    await steps();
  } finally {
    await t.page.setViewportSize({ width: 1400, height: 900 });
  }
}

test('at 1000 px names stay whole, rail labels wrap, and the empty detail pane gives the list its room', () => atWidth(1000, async () => {
  const { page } = t;
  const list = await page.locator('#list-col').boundingBox();
  assert.equal(Math.round(list.x + list.width), 1000, 'the list reaches the right edge while nothing is selected');
  for (const label of await page.locator('.rail-label').all()) {
    const cut = await label.evaluate((el) => el.scrollWidth > el.clientWidth);
    assert.equal(cut, false, await label.textContent());
  }
  await placeholderWhole(page);
  await search(page, 'Bulk');
  await row(page, 'BulkB').click({ position: { x: 40, y: 20 } });
  await page.locator('#detail .detail-name', { hasText: 'BulkB RasterPropMonitor Props' }).waitFor();
  assert.equal(Math.round((await page.locator('#detail').boundingBox()).width), 360);
  // Its versions keep their game versions and dates whole in the narrow pane.
  const line = page.locator('#detail .version-line').first();
  assert.match(await line.innerText(), /KSP 1\.8 to 1\.12\.5\s+Jul 16, 2024/);
  assert.deepEqual(await line.locator('span').evaluateAll((els) => els.filter((el) => el.scrollWidth > el.clientWidth).map((el) => el.textContent)), []);
  // As the list narrows, the row of a long name never shows its version or
  // authors cut off bare (a cut "1.6.5" reads "1.6"): what doesn't fit ends
  // in an ellipsis or goes out of sight whole.
  for (let width = 1090; width >= 900; width -= 6) {
    await page.setViewportSize({ width, height: 860 });
    const bare = await row(page, 'BulkB').evaluate((el) => {
      const title = el.querySelector('.row-title').getBoundingClientRect();
      return [...el.querySelectorAll('.row-version, .row-by')]
        .filter((x) => {
          const b = x.getBoundingClientRect();
          return b.width > 0 && b.left < title.right && b.right > title.right + 0.5;
        })
        .map((x) => x.textContent);
    });
    assert.deepEqual(bare, [], `at ${width} px`);
  }
  await page.setViewportSize({ width: 1000, height: 860 });
  // No name is cut while its version or authors still show.
  await search(page, '');
  for (const r of await page.locator('#list .row').all()) {
    const { nameCut, restShown, name } = await r.evaluate((el) => {
      const n = el.querySelector('.row-name');
      const title = el.querySelector('.row-title').getBoundingClientRect();
      const shown = [...el.querySelectorAll('.row-version, .row-by')].some((x) => {
        const b = x.getBoundingClientRect();
        return b.width > 0 && b.left < title.right - 1;
      });
      return { nameCut: n.scrollWidth > n.clientWidth, restShown: shown, name: n.textContent };
    });
    assert.ok(!(nameCut && restShown), name);
  }
  await search(page, 'Bulk');
  assert.equal(await row(page, 'BulkB').locator('.row-name').evaluate((el) => el.scrollWidth <= el.clientWidth), true);
  await search(page, '');
}));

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
  await showMore(page);
  assert.equal(await page.locator('#list .row').count(), 800);
  assert.equal(await page.locator('.more button').textContent(), `Show ${total - 800} more`);
  await showMore(page);
  assert.equal(await page.locator('#list .row').count(), total);
  assert.equal(await page.locator('.more').count(), 0);
  // Choosing a filter starts again at 400.
  await page.click('[data-filter="f:everything"]');
  assert.equal(await page.locator('#list .row').count(), 400);
  await page.click('#brand');
});

test('typing filters once after a pause; "Show 400 more" and "Select all shown" keep the rows drawn', async () => {
  const { page } = t;
  await page.click('#brand');
  await row(page, 'ModA').waitFor();
  // Every row put into the list or taken out of it, from now on.
  await page.evaluate(() => {
    const seen = (window.__seen = { added: new Set(), removed: 0 });
    const note = (records) => {
      for (const r of records) {
        for (const n of r.addedNodes) if (n.dataset && n.dataset.id) seen.added.add(n.dataset.id);
        for (const n of r.removedNodes) if (n.dataset && n.dataset.id) seen.removed++;
      }
    };
    const watch = new MutationObserver(note);
    watch.observe(document.getElementById('list'), { childList: true });
    seen.take = () => note(watch.takeRecords());
  });
  // Four keystrokes in one task: the list stays as it was while they come,
  // and the rows drawn after them are only those of the whole text.
  const untouched = await page.evaluate(() => {
    const box = document.getElementById('search');
    for (const text of ['f', 'fi', 'fil', 'filler 000']) {
      box.value = text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }
    window.__seen.take();
    return window.__seen.added.size === 0 && window.__seen.removed === 0;
  });
  assert.equal(untouched, true, 'the list waits for a pause in typing');
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('#list .row')];
    return rows.length > 0 && rows.every((r) => /filler/i.test(r.textContent) && /000/.test(r.textContent));
  });
  const shown = new Set(await shownIds(page));
  const drawn = await page.evaluate(() => (window.__seen.take(), [...window.__seen.added]));
  assert.deepEqual(drawn.filter((id) => !shown.has(id)), [], 'rows of a text typed halfway were drawn');
  await search(page, '');

  // Paging and ticking take no row out of the list: the rows shown stay.
  await page.click('[data-filter="f:everything"]');
  await row(page, 'ModA').waitFor();
  const removed = () => page.evaluate(() => {
    window.__seen.take();
    const n = window.__seen.removed;
    window.__seen.removed = 0;
    return n;
  });
  await removed();
  await showMore(page);
  assert.equal(await page.locator('#list .row').count(), 800);
  assert.equal(await removed(), 0, '"Show 400 more" drew the first 400 rows again');
  await page.locator('#list-summary').getByRole('button', { name: 'Select all shown' }).click();
  assert.equal(await page.locator('#list-summary .count').textContent(), '800 selected');
  assert.equal(await removed(), 0, '"Select all shown" drew the rows again');
  assert.equal(await page.locator('#list .row input:not(:checked)').count(), 0);
  await page.locator('#list-summary').getByRole('button', { name: 'Clear' }).click();
  await page.click('#brand');
});

test('search with tag: and author: words, and the nothing-matches text', async () => {
  const { page } = t;
  await search(page, 'tag:parts author:ann');
  const ids = await shownIds(page);
  // ModA (Annabel Smith, parts) and the fillers tagged parts, all by Annabel; not
  // BulkA (parts, by Bob) nor RecMod (by Ann Other, graphics).
  assert.equal(ids.length, 101);
  assert.ok(ids.includes('ModA'));
  assert.ok(!ids.includes('BulkA') && !ids.includes('RecMod'));
  assert.equal(await page.locator('#list-summary .count').textContent(), '101 mods match');
  await search(page, 'zzzq nothing');
  assert.equal(await page.locator('.list-empty').innerText(), 'Nothing matches “zzzq nothing”.\nTry fewer words, or search Everything.');
  // A tag chip searches its tag and brings the Compatible filter back.
  await page.click('[data-filter="f:installed"]');
  await search(page, '');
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
  await search(page, 'Installed One');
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
  // Its conflict with its own identifier (with other mods that provide it)
  // is no conflict with itself.
  assert.deepEqual(await pane.locator('h3').allTextContents(), ['Versions']);

  await search(page, 'HandMod');
  await row(page, 'HandMod').click();
  await pane.locator('.detail-name', { hasText: 'Hand Made' }).waitFor();
  assert.equal(
    await pane.locator('.note.warn').textContent(),
    "Installed by hand, so Vexlar can't update or remove it. Installing it from the index moves your copy to a backup and lets Vexlar manage it from then on.",
  );
  assert.equal(await pane.getByRole('button', { name: 'Install from index' }).count(), 1);
  assert.equal(await row(page, 'HandMod').locator('.pill').textContent(), 'Installed by hand');

  await search(page, 'Ancient');
  await row(page, 'Ancient').click();
  await pane.locator('.detail-name', { hasText: 'Ancient Rockets' }).waitFor();
  assert.match(await pane.locator('.note.warn').textContent(), /No version of this mod is made for KSP 1\.12\.5\. The newest, 0\.9, is made for KSP 1\.3\./);
  assert.equal(await pane.getByRole('button', { name: 'Install 0.9 anyway' }).count(), 1);
  assert.equal(await row(page, 'Ancient').getAttribute('class'), 'row dim selected');

  await search(page, 'Old Thing');
  await row(page, 'Replaced').click();
  await pane.locator('.detail-name', { hasText: 'Old Thing' }).waitFor();
  assert.equal(await pane.locator('.note.warn').textContent(), 'This mod has been replaced by New Thing.');
  assert.equal(await pane.getByRole('button', { name: 'Replace with New Thing' }).count(), 1);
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
  await search(page, '');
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
  await search(page, 'BulkA');
  await row(page, 'BulkA').getByRole('button', { name: 'Install' }).click();
  await page.locator('#review .apply-btn').waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#review').isVisible(), false);
  await page.click('#brand');
});

test('a search with no match here says how many match under Everything and shows them', async () => {
  const { page } = t;
  await page.click('[data-filter="f:installed"]');
  await search(page, 'Filler 0007');
  assert.equal(await page.locator('.list-empty').innerText(), 'Nothing matches “Filler 0007”.\n1 mod matches under Everything. Show it');
  await page.locator('.list-empty').getByRole('button', { name: 'Show it' }).click();
  assert.equal(await page.locator('[data-filter="f:everything"]').getAttribute('aria-pressed'), 'true');
  await row(page, 'Filler0007').waitFor();
  // Nothing anywhere: the design's words.
  await search(page, 'zzzq nothing');
  assert.equal(await page.locator('.list-empty').innerText(), 'Nothing matches “zzzq nothing”.\nTry fewer words, or search Everything.');
  await page.click('#brand');
});

test('a group\'s switch starts afresh in the next group; sorting by size or date shows it in the rows', async () => {
  const { page } = t;
  await page.click('[data-filter="g:parts"]');
  await page.click('#group-switch [data-mode="incompatible"]');
  await page.click('[data-filter="f:installed"]');
  await page.click('[data-filter="g:parts"]');
  assert.equal(await page.locator('#group-switch [data-mode="compatible"]').getAttribute('aria-checked'), 'true');
  assert.ok((await page.locator('#list .row').count()) > 0);
  await page.click('#brand');

  await page.selectOption('#sort', 'size');
  assert.equal(await page.locator('#list .row').first().getAttribute('data-id'), 'Filler1000');
  assert.equal(await page.locator('#list .row').first().locator('.row-fact').textContent(), '37 KB');
  await page.selectOption('#sort', 'newest');
  assert.match(await page.locator('#list .row').first().locator('.row-fact').textContent(), /2024/);
  await page.selectOption('#sort', 'downloads');
  assert.equal(await page.locator('#list .row').first().locator('.row-fact').isVisible(), false);
});

test('while a search is active the sort menu reads "best match"; the other orders can still be picked', async () => {
  const { page } = t;
  const sortLabel = () => page.locator('#sort').evaluate((s) => s.selectedOptions[0].textContent);
  const bestOffered = () => page.locator('#sort').evaluate((s) => !s.querySelector('option[value="match"]').disabled);
  await page.click('#brand');
  assert.equal(await sortLabel(), 'most downloaded');
  assert.equal(await bestOffered(), false);
  // Filler 0001 to 0009 start with the words, all covered alike: the most
  // downloaded first; Filler 1000 holds them elsewhere.
  await search(page, 'filler 000');
  assert.equal(await sortLabel(), 'best match');
  assert.equal(await bestOffered(), true);
  assert.deepEqual((await shownIds(page)).slice(0, 3), ['Filler0009', 'Filler0008', 'Filler0007']);
  assert.equal((await shownIds(page)).at(-1), 'Filler1000');
  await page.selectOption('#sort', 'name');
  assert.equal(await sortLabel(), 'name');
  assert.deepEqual((await shownIds(page)).slice(0, 3), ['Filler0001', 'Filler0002', 'Filler0003']);
  // The order picked before the search comes back with its end; a new
  // search starts at best match again.
  await search(page, '');
  assert.equal(await sortLabel(), 'most downloaded');
  assert.equal(await bestOffered(), false);
  await search(page, 'filler 00');
  assert.equal(await sortLabel(), 'best match');
  await page.click('#brand');
  assert.equal(await sortLabel(), 'most downloaded');
});

test('counts are grouped: 1,016 rows ticked', async () => {
  const { page } = t;
  await page.click('[data-filter="f:everything"]');
  await showMore(page);
  await showMore(page);
  assert.equal(await page.locator('#list .row').count(), 1016);
  await page.locator('#list-summary').getByRole('button', { name: 'Select all shown' }).click();
  const bar = page.locator('#list-summary');
  assert.equal(await bar.locator('.count').textContent(), '1,016 selected');
  for (const label of ['Install 1,011', 'Update 1', 'Remove 4']) assert.equal(await bar.getByRole('button', { name: label, exact: true }).count(), 1, label);
  assert.equal(await row(page, 'Filler0999').locator('input').isChecked(), true);
  await bar.getByRole('button', { name: 'Clear' }).click();
  assert.equal(await row(page, 'Filler0999').locator('input').isChecked(), false);
  await page.click('#brand');
});

test('the list is one tab stop: arrows move between rows, Enter opens, Space ticks', async () => {
  const { page } = t;
  await page.click('#brand');
  const stops = await page.locator('#list').evaluate((list) =>
    [...list.querySelectorAll('*')].filter((el) => el.tabIndex >= 0 && !el.disabled && !el.closest('.more')).length,
  );
  assert.equal(stops, 1);
  const first = page.locator('#list .row[tabindex="0"]');
  await first.focus();
  const ids = await page.locator('#list .row').evaluateAll((rows) => rows.slice(0, 3).map((r) => r.dataset.id));
  const focused = () => page.evaluate(() => document.activeElement.dataset.id);
  assert.equal(await focused(), ids[0]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), ids[2]);
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), ids[1]);
  await page.keyboard.press('Space');
  assert.equal(await row(page, ids[1]).locator('input').isChecked(), true);
  assert.equal(await page.locator('#list-summary .count').textContent(), '1 selected');
  await page.keyboard.press('Enter');
  await page.locator('#detail .detail-id', { hasText: ids[1] }).waitFor();
  // The tab stop stays on the row last moved to.
  assert.equal(await page.locator('#list .row[tabindex="0"]').getAttribute('data-id'), ids[1]);
  await page.locator('#list-summary').getByRole('button', { name: 'Clear' }).click();
});

test('the game folder menu moves with the arrow keys; Tab stays inside the settings dialog', async () => {
  const { page } = t;
  await page.focus('#folder-btn');
  await page.keyboard.press('Enter');
  const items = await page.locator('#menu [role=menuitem]').allTextContents();
  const at = () => page.evaluate(() => document.activeElement.textContent);
  assert.equal(await at(), items[0]);
  await page.keyboard.press('ArrowDown');
  assert.equal(await at(), items[1]);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await at(), items[items.length - 1]);
  await page.keyboard.press('Home');
  assert.equal(await at(), items[0]);
  await page.keyboard.press('End');
  assert.equal(await at(), items[items.length - 1]);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#menu').isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'folder-btn');

  await page.click('#settings-btn');
  await page.locator('#modal .modal').waitFor();
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await focusInside(page, '#modal .modal'), 'Tab ' + i);
  }
  for (let i = 0; i < 10; i++) {
    await page.keyboard.press('Shift+Tab');
    assert.ok(await focusInside(page, '#modal .modal'), 'Shift+Tab ' + i);
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#modal').isVisible(), false);
});

test('text has at least 4.5:1 contrast: the list with a dimmed row, the detail, a review, the settings', async () => {
  const { page } = t;
  await page.click('[data-filter="f:everything"]');
  await search(page, 'about');
  await row(page, 'Ancient').waitFor();
  assert.deepEqual(await lowContrast(page, '#columns'), [], 'a dimmed row among others');
  await row(page, 'Ancient').click();
  await page.locator('#detail .detail-name', { hasText: 'Ancient Rockets' }).waitFor();
  assert.deepEqual(await lowContrast(page, '#columns'), [], 'the dimmed row selected, and its details');
  await search(page, '');
  await search(page, 'Mod Alpha');
  await row(page, 'ModA').getByRole('button', { name: 'Install' }).click();
  await page.locator('#review .apply-btn').waitFor();
  await page.locator('#review .plan-item[data-id="RecMod"] input').uncheck();
  await page.locator('#review .plan-item.dim[data-id="RecMod"]').waitFor();
  await page.locator('#review .apply-btn:enabled').waitFor();
  assert.deepEqual(await lowContrast(page, '#review'), []);
  await page.keyboard.press('Escape');
  await page.click('#settings-btn');
  await page.locator('#modal .modal').waitFor();
  assert.deepEqual(await lowContrast(page, '#modal'), []);
  await page.keyboard.press('Escape');
  await page.click('#brand');
});

test('at 800 px the filters are a menu, the folder menu stays reachable, and toasts keep off the drawer', () => atWidth(800, async () => {
  const { page } = t;
  assert.equal(await page.locator('#rail').isVisible(), false);
  await placeholderWhole(page);
  const filters = page.locator('#filter-btn');
  assert.match(await filters.innerText(), /^Compatible\s+1,015/);
  await filters.click();
  await page.locator('#menu [data-filter="installed"]').click();
  await page.locator('#list .row[data-id="Installed1"]').waitFor();
  assert.equal(await page.locator('#list .row').count(), 5);
  assert.match(await filters.innerText(), /^Installed\s+5/);
  // Every top-bar control is inside the window.
  for (const b of await page.locator('#topbar button:visible, #topbar input').all()) {
    const box = await b.boundingBox();
    assert.ok(box.x + box.width <= 800, await b.evaluate((el) => el.id || el.textContent));
  }
  await page.click('#folder-btn');
  assert.equal(await page.locator('#menu').getByRole('menuitem', { name: 'Open game folder' }).isVisible(), true);
  await page.keyboard.press('Escape');
  await page.click('#brand');

  // Toasts beside an open drawer stay off its buttons. (Escape first puts
  // away the floating detail pane of the mod selected before.)
  await page.keyboard.press('Escape');
  await search(page, 'BulkA');
  await row(page, 'BulkA').getByRole('button', { name: 'Install' }).click();
  await page.locator('#review .apply-btn').waitFor();
  const notes = ['A first note that runs long enough to wrap over two lines or more', 'A second note that runs long enough to wrap as well', 'A third note'];
  const toastsOff = async (drawer) => {
    await page.evaluate(async (texts) => {
      const { toast } = await import('/toasts.js');
      for (const text of texts) toast(text);
    }, notes);
    assert.deepEqual(await page.locator('.toast').allTextContents(), notes.slice(1));
    const box = await page.locator(drawer).boundingBox();
    for (const tb of await page.locator('.toast').all()) assert.ok(!overlap(box, await tb.boundingBox()), 'a toast covers ' + drawer);
    while (await page.locator('.toast').count()) await page.locator('.toast').first().click();
  };
  await toastsOff('#review');
  await page.keyboard.press('Escape');
  // The saves drawer's Install buttons sit at its left edge.
  await page.click('#saves-btn');
  await page.locator('#saves .card').first().waitFor();
  await toastsOff('#saves');
  await page.keyboard.press('Escape');
  await page.click('#brand');
}));

test('no more than two toasts at once', async () => {
  const { page } = t;
  for (let i = 0; i < 3; i++) {
    await page.click('#folder-btn');
    const saving = page.waitForEvent('download');
    await page.locator('#menu').getByRole('menuitem', { name: 'Export installed mods to a file' }).click();
    await saving;
  }
  await toast(page, 'Exported').first().waitFor();
  assert.equal(await page.locator('.toast').count(), 2);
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

test('screenshots at 1400, 1000 and 800 px: a mod selected, a review, the saves, the settings', async () => {
  const { page } = t;
  // The notes of the tests before are clicked away, as a player would.
  for (const note of await page.locator('.toast').all()) await note.click().catch(() => {});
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
    await page.click('#saves-btn');
    await page.locator('#saves .card').first().waitFor();
    await shot(page, `saves-${width}`);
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
