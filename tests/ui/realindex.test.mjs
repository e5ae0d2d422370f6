// The page on the real index: typing in the search box keeps the list
// responsive. The time from the last keystroke to the redrawn list is
// printed, not asserted (timing never decides a test).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, railCount } from './harness.mjs';

let t;
before(async () => {
  t = await setup('real');
});
after(async () => t && !t.skip && t.teardown());

// Milliseconds from the last keydown to the frame after the list's last change.
async function typeAndMeasure(page, text) {
  await page.fill('#search', '');
  await page.evaluate(() => {
    const m = (window.__measure = { key: 0, drawn: 0 });
    document.getElementById('search').addEventListener('keydown', () => (m.key = performance.now()), { capture: true });
    new MutationObserver(() => requestAnimationFrame(() => (m.drawn = performance.now()))).observe(document.getElementById('list'), { childList: true });
  });
  await page.focus('#search');
  await page.keyboard.type(text, { delay: 60 });
  await page.waitForFunction(() => window.__measure.drawn > window.__measure.key);
  // Let any later redraw land before reading.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  return page.evaluate(() => window.__measure.drawn - window.__measure.key);
}

test('searching the real index: time from the last keystroke to the list redrawn', async (ctx) => {
  if (t.skip) return ctx.skip(t.skip);
  const { page } = t;
  await listReady(page);
  const everything = await railCount(page, 'f:everything');
  assert.ok(everything > 3000, `the real index lists ${everything} mods`);
  const times = [];
  for (const text of ['mechjeb', 'parts', 'kerbal engineer', 'tag:parts', 'author:nertea', 'zzzz nothing']) {
    times.push({ text, ms: await typeAndMeasure(page, text) });
  }
  assert.ok((await page.locator('#list .row').count()) === 0);
  const sorted = times.map((x) => x.ms).sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const line = `search responsiveness on ${everything} mods: median ${median.toFixed(1)} ms from the last keystroke to the list redrawn (` +
    times.map((x) => `${x.text}: ${x.ms.toFixed(1)}`).join(', ') + ')';
  ctx.diagnostic(line);
});
