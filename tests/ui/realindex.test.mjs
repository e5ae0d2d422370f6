// The page on the real index: how soon the first rows show, how long typing,
// paging and ticking keep the page busy, and the order of a search. The
// times are printed, not asserted (timing never decides a test).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, railCount, search } from './harness.mjs';

let t;
before(async () => {
  t = await setup('real');
});
after(async () => t && !t.skip && t.teardown());

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => x.toFixed(1);
// The pause after the last keystroke before the page filters (app.js).
const SEARCH_PAUSE_MS = 150;

// The longest time the page could not run anything else while the action
// ran: a message bounced back and forth between two ports measures the gaps
// between tasks (a frame's drawing included), whatever the frame rate.
async function longestBlock(page, action) {
  await page.evaluate(() => {
    const m = (window.__block = { max: 0, stop: false });
    const ch = new MessageChannel();
    let last = performance.now();
    ch.port1.onmessage = () => {
      const now = performance.now();
      m.max = Math.max(m.max, now - last);
      last = now;
      if (!m.stop) ch.port2.postMessage(0);
    };
    ch.port2.postMessage(0);
  });
  const result = await action();
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  const gap = await page.evaluate(() => {
    window.__block.stop = true;
    return window.__block.max;
  });
  return { result, gap };
}

// A click in the page and the time until the frame after it is drawn, and
// until the list is whole again (long lists are drawn in steps).
const clickToPaint = (page, selector) =>
  page.evaluate(async (s) => {
    const list = document.getElementById('list');
    const b = [...document.querySelectorAll(s)].pop();
    const start = performance.now();
    b.click();
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const paint = performance.now() - start;
    while (list.hasAttribute('aria-busy')) await new Promise((r) => setTimeout(r, 5));
    return { paint, whole: performance.now() - start };
  }, selector);

test('first rows of the real index after opening the page', async (ctx) => {
  if (t.skip) return ctx.skip(t.skip);
  const { page } = t;
  await listReady(page);
  await page.addInitScript(() => {
    const obs = new MutationObserver(() => {
      if (document.querySelector('#list .row')) {
        window.__firstRows = performance.now();
        obs.disconnect();
      }
    });
    obs.observe(document, { childList: true, subtree: true });
  });
  const firsts = [];
  const listings = [];
  for (let i = 0; i < 5; i++) {
    await page.reload();
    await listReady(page);
    firsts.push(await page.evaluate(() => window.__firstRows));
    listings.push(await page.evaluate(() => performance.getEntriesByType('resource').find((e) => e.name.endsWith('/api/mods')).duration));
  }
  const bytes = await page.evaluate(() => performance.getEntriesByType('resource').find((e) => e.name.endsWith('/api/mods')).encodedBodySize);
  ctx.diagnostic(
    `first rows after opening the page: median ${ms(median(firsts))} ms, first ${ms(firsts[0])} ms (${firsts.map(ms).join(', ')}); ` +
      `the listing (${(bytes / 1048576).toFixed(2)} MB as sent): median ${ms(median(listings))} ms (${listings.map(ms).join(', ')})`,
  );
  assert.ok(bytes > 1000000, 'the listing goes out uncompressed');
});

test('typing, paging and ticking on the real index: what they cost', async (ctx) => {
  if (t.skip) return ctx.skip(t.skip);
  const { page } = t;
  await listReady(page);
  const everything = await railCount(page, 'f:everything');
  assert.ok(everything > 3000, `the real index lists ${everything} mods`);

  // The floor: the longest block of the page left alone for as long.
  const idle = await longestBlock(page, () => page.evaluate(() => new Promise((r) => setTimeout(r, 600))));

  // Typing: from the last keystroke to the list drawn (after the pause the
  // page waits for), and the longest block while typing.
  const typing = [];
  for (const text of ['mechjeb', 'parts', 'kerbal engineer', 'tag:parts', 'author:nertea', 'zzzz nothing']) {
    await search(page, '');
    await page.evaluate(() => {
      const m = (window.__measure = { key: 0, drawn: 0 });
      document.getElementById('search').addEventListener('keydown', () => (m.key = performance.now()), { capture: true });
      new MutationObserver(() => requestAnimationFrame(() => (m.drawn = performance.now()))).observe(document.getElementById('list'), { childList: true });
    });
    await page.focus('#search');
    const { gap } = await longestBlock(page, async () => {
      await page.keyboard.type(text, { delay: 60 });
      await page.waitForFunction(() => window.__measure.drawn > window.__measure.key);
    });
    typing.push({ text, drawn: await page.evaluate(() => window.__measure.drawn - window.__measure.key), gap });
  }
  assert.equal(await page.locator('#list .row').count(), 0);
  await search(page, '');

  // Paging through everything 400 rows at a time, then ticking every row.
  await page.click('[data-filter="f:everything"]');
  const pages = [];
  const wholes = [];
  let pageGap = 0;
  while (await page.locator('.more button').count()) {
    const { result, gap } = await longestBlock(page, () => clickToPaint(page, '.more button'));
    pages.push(result.paint);
    wholes.push(result.whole);
    pageGap = Math.max(pageGap, gap);
  }
  assert.equal(await page.locator('#list .row').count(), everything);
  const ticks = [];
  const clears = [];
  for (let i = 0; i < 5; i++) {
    ticks.push(await longestBlock(page, () => clickToPaint(page, '#list-summary button')));
    assert.equal(await page.locator('#list-summary .count').textContent(), `${everything.toLocaleString('en-US')} selected`);
    clears.push(await longestBlock(page, () => clickToPaint(page, '#list-summary button')));
    assert.equal(await page.locator('#list-summary .count').textContent(), `${everything.toLocaleString('en-US')} mods`);
  }

  ctx.diagnostic(`longest block of the page left alone (the floor): ${ms(idle.gap)} ms`);
  ctx.diagnostic(
    `typing on ${everything} mods: median ${ms(median(typing.map((x) => x.drawn)))} ms from the last keystroke to the list drawn, ` +
      `with the ${SEARCH_PAUSE_MS} ms pause, so about ${ms(median(typing.map((x) => x.drawn)) - SEARCH_PAUSE_MS)} ms of filtering and drawing ` +
      `(${typing.map((x) => `${x.text}: ${ms(x.drawn)}`).join(', ')}); ` +
      `longest block while typing: median ${ms(median(typing.map((x) => x.gap)))} ms, worst ${ms(Math.max(...typing.map((x) => x.gap)))} ms`,
  );
  ctx.diagnostic(
    `"Show 400 more" up to ${everything} rows: click to painted median ${ms(median(pages))} ms, worst ${ms(Math.max(...pages))} ms ` +
      `(${pages.map(ms).join(', ')}); to all 400 drawn median ${ms(median(wholes))} ms; longest block ${ms(pageGap)} ms`,
  );
  const paints = (xs) => xs.map((x) => x.result.paint);
  ctx.diagnostic(
    `"Select all shown" on ${everything} rows, 5 times: click to painted median ${ms(median(paints(ticks)))} ms, first ${ms(ticks[0].result.paint)} ms ` +
      `(${paints(ticks).map(ms).join(', ')}), longest block median ${ms(median(ticks.map((x) => x.gap)))} ms; ` +
      `"Clear": median ${ms(median(paints(clears)))} ms, longest block median ${ms(median(clears.map((x) => x.gap)))} ms`,
  );
  await page.click('#brand');
});

test('the best matches come first on the real index', async (ctx) => {
  if (t.skip) return ctx.skip(t.skip);
  const { page } = t;
  await listReady(page);
  await page.click('[data-filter="f:everything"]');
  const ids = () => page.locator('#list .row').evaluateAll((rows) => rows.map((r) => r.dataset.id));
  await search(page, 'real solar system');
  assert.equal((await ids())[0], 'RealSolarSystem');
  await search(page, 'mechjeb');
  assert.equal(await page.locator('#sort').evaluate((s) => s.selectedOptions[0].textContent), 'best match');
  // Names that start with the words, those the words cover more of first
  // (download counts undercount mods hosted elsewhere: MechJeb 2 has 1,154);
  // then a word of the name, the same way; then the rest.
  assert.deepEqual((await ids()).slice(0, 7), [
    'MechJeb2',
    'MechJebFARExt',
    'MechJebForAll',
    'MechJebEmbeddedUniversalFree',
    'MechJebEmbeddedUniversalCareer',
    'kRPC-MechJeb',
    'kOS-MechJeb2',
  ]);
  await search(page, '');
  await page.click('#brand');
});

test('the Settings dialog offers the game versions the game was released as', async (ctx) => {
  if (t.skip) return ctx.skip(t.skip);
  const { page } = t;
  await listReady(page);
  await page.click('#settings-btn');
  const modal = page.locator('#modal .modal');
  await modal.waitFor();
  const offered = await modal.locator('.version-grid input').evaluateAll((els) => els.map((e) => e.value));
  // Not the placeholder bounds some records carry (9.99, 1.99), nor the game's own 1.12.
  assert.deepEqual(offered, ['1.11', '1.10', '1.9', '1.8', '1.7', '1.6', '1.5', '1.4', '1.3', '1.2', '1.1', '1.0', '0.90', '0.25', '0.24', '0.23']);
  await modal.getByRole('button', { name: 'Cancel' }).click();
});
