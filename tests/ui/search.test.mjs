// The page's search ordering on its own, without a browser: the ranking
// checked against the table the console's ranking is checked against, and
// the list's order built from it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { matchRank, view, prepare } from '../../ui/search.js';

const cases = JSON.parse(readFileSync(new URL('../support/match_rank_cases.json', import.meta.url), 'utf8'));

test('the ranking agrees with the shared table', () => {
  assert.ok(cases.ranks.length > 10);
  for (const c of cases.ranks) assert.equal(matchRank(c.text, c.id, c.name), c.rank, c.why);
});

test('the best match order agrees with the shared table', () => {
  assert.ok(cases.orders.length > 5);
  for (const c of cases.orders) {
    const rows = c.rows.map((r) => prepare({ ...r }));
    assert.deepEqual(view(rows, () => true, c.text, 'match').map((m) => m.id), c.order, c.why);
  }
});

test('the best matches come first; the chosen sort orders rows of equal match', () => {
  const rows = [
    { id: 'Airplanes', name: 'Airplanes', downloads: 5000, size: 1 },
    { id: 'Gliders', name: 'Gliders', abstract: 'Not a plane', downloads: 1000, size: 9 },
    { id: 'SuperPlane', name: 'Super Plane', downloads: 100, size: 5 },
    { id: 'PlaneParts', name: 'Plane Parts', downloads: 10, size: 3 },
    { id: 'PlaneKit', name: 'Plane Kit', downloads: 20, size: 4 },
    { id: 'Plane', name: 'plane', downloads: 1, size: 2 },
  ].map(prepare);
  const all = () => true;
  const ids = (text, sort) => view(rows, all, text, sort).map((m) => m.id);
  assert.deepEqual(ids('PLANE', 'downloads'), ['Plane', 'PlaneKit', 'PlaneParts', 'SuperPlane', 'Airplanes', 'Gliders']);
  assert.deepEqual(ids('plane', 'size'), ['Plane', 'PlaneKit', 'PlaneParts', 'SuperPlane', 'Gliders', 'Airplanes']);
  // tag: and author: words filter but don't rank; without plain words the sort alone orders.
  assert.deepEqual(ids('', 'downloads'), ['Airplanes', 'Gliders', 'SuperPlane', 'PlaneKit', 'PlaneParts', 'Plane']);
});
