// The page's modules import one way, without a browser: the import lines of
// ui/*.js read as a graph, which must have no circle. A module in a circle
// runs before the ones it needs have run, and a change to one of them
// reaches all the others.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';

const ui = new URL('../../ui/', import.meta.url);

// `import ... from './x.js'`, `import './x.js'` and `export ... from './x.js'`,
// over one line or several.
const IMPORT = /^\s*(?:import|export)\b[^'";]*?(?:\bfrom\s*)?['"]\.\/([^'"]+)['"]/gm;

function importsOf(text) {
  return [...text.matchAll(IMPORT)].map((m) => m[1]);
}

function readGraph() {
  const graph = new Map();
  for (const name of readdirSync(ui).filter((n) => n.endsWith('.js')).sort()) {
    graph.set(name, importsOf(readFileSync(new URL(name, ui), 'utf8')));
  }
  return graph;
}

// The groups of modules that reach each other (Tarjan's components), each
// with a circle through its first module; [] when the graph has none.
function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const found = [];
  let next = 0;
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    for (const w of graph.get(v) || []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (stack.includes(w)) {
        low.set(v, Math.min(low.get(v), index.get(w)));
      }
    }
    if (low.get(v) !== index.get(v)) return;
    const group = [];
    let w;
    do {
      w = stack.pop();
      group.unshift(w);
    } while (w !== v);
    if (group.length > 1 || (graph.get(v) || []).includes(v)) found.push(group);
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return found.map((group) => {
    const inside = new Set(group);
    const edges = group.flatMap((v) => graph.get(v).filter((w) => inside.has(w)).map((w) => v + ' -> ' + w));
    return { group, edges, circle: circleFrom(graph, inside, group[0]) };
  });
}

// A shortest way from start back to start inside the group.
function circleFrom(graph, inside, start) {
  const from = new Map();
  const queue = [start];
  while (queue.length) {
    const v = queue.shift();
    for (const w of graph.get(v)) {
      if (!inside.has(w)) continue;
      if (w === start) {
        const path = [start];
        for (let at = v; at !== start; at = from.get(at)) path.splice(1, 0, at);
        return [...path, start];
      }
      if (!from.has(w)) {
        from.set(w, v);
        queue.push(w);
      }
    }
  }
  return [];
}

function describe(c) {
  return c.group.length + ' modules import each other in a circle (' + c.edges.length + ' imports):\n  ' + c.edges.join('\n  ') + '\none circle: ' + c.circle.join(' -> ');
}

test('the import lines are read whatever their shape', () => {
  const cases = [
    ["import { a } from './a.js';", ['a.js']],
    ['import { a,\n  b } from "./b.js";', ['b.js']],
    ["import './c.js';", ['c.js']],
    ["export { d } from './d.js';", ['d.js']],
    ["import * as e from './e.js';\nimport f from './f.js';", ['e.js', 'f.js']],
    ["// import { g } from './g.js' is only a comment\nconst h = 'import';", []],
    ["export const x = 1;\nexport function y() {}", []],
  ];
  for (const [text, want] of cases) assert.deepEqual(importsOf(text), want, text);
});

test('a circle is found and named; a graph that runs one way has none', () => {
  const graph = (o) => new Map(Object.entries(o));
  assert.deepEqual(circles(graph({ 'a.js': ['b.js'], 'b.js': ['c.js'], 'c.js': [] })), []);
  assert.deepEqual(circles(graph({ 'a.js': ['b.js', 'c.js'], 'b.js': ['c.js'], 'c.js': [] })), []);
  const [c] = circles(graph({ 'a.js': ['b.js'], 'b.js': ['c.js'], 'c.js': ['a.js', 'd.js'], 'd.js': [] }));
  assert.deepEqual(c.group, ['a.js', 'b.js', 'c.js']);
  assert.deepEqual(c.edges, ['a.js -> b.js', 'b.js -> c.js', 'c.js -> a.js']);
  assert.deepEqual(c.circle, ['a.js', 'b.js', 'c.js', 'a.js']);
  assert.deepEqual(circles(graph({ 'a.js': ['a.js'] }))[0].circle, ['a.js', 'a.js']);
});

test("the page's modules import one way", () => {
  const graph = readGraph();
  assert.ok(graph.get('app.js').length > 5, 'app.js imports the page');
  for (const [name, deps] of graph) {
    for (const d of deps) assert.ok(graph.has(d), name + ' imports ' + d + ', which is not in ui/');
  }
  const found = circles(graph);
  assert.equal(found.length, 0, found.map(describe).join('\n'));
});
