// Searching and ordering the mod list: plain functions of the rows, with no
// page behind them, so that they can be checked on their own.

// The text as the ranking compares it: ASCII letters lower-cased, white
// space runs made one space, none at the ends (the console's search folds
// text the same way).
function matchText(text) {
  return String(text || '')
    .replace(/[A-Z]/g, (c) => c.toLowerCase())
    .split(/[ \t\n\r\f\v]+/)
    .filter(Boolean)
    .join(' ');
}

// Letters and digits; characters of other scripts count as letters.
const wordChar = (c) => c > '\x7f' || /[a-z0-9]/i.test(c);

// How well a search text names a mod, best first: 0 when the identifier or
// the name is the text, 1 when the name starts with it, 2 when a word of the
// name starts with it, 3 otherwise. The same rules order the console's search.
export function matchRank(text, id, name) {
  return rankFolded(matchText(text), matchText(id), matchText(name));
}

// The same with everything folded already (rows fold their names once).
function rankFolded(t, id, n) {
  if (!t) return 3;
  if (n === t || id === t) return 0;
  if (n.startsWith(t)) return 1;
  for (let at = n.indexOf(t, 1); at > 0; at = n.indexOf(t, at + 1)) {
    if (!wordChar(n[at - 1])) return 2;
  }
  return 3;
}

// How much of a folded name the words of a folded text cover: the
// characters inside an occurrence of some word, each counted once, and all
// of the name's characters (code points, as the console counts them).
function coverFolded(t, n) {
  const marked = new Uint8Array(n.length);
  for (const w of t ? t.split(' ') : []) {
    for (let at = n.indexOf(w); at >= 0; at = n.indexOf(w, at + 1)) marked.fill(1, at, at + w.length);
  }
  let covered = 0;
  let length = 0;
  for (let i = 0; i < n.length; i++) {
    const c = n.charCodeAt(i);
    if (c >= 0xdc00 && c <= 0xdfff) continue; // the second half of a pair
    length++;
    covered += marked[i];
  }
  return { covered, length };
}

// Best first: the name the words cover a larger share of (download counts
// undercount mods hosted elsewhere), then the most downloaded.
const byCover = (a, b) => b._cover.covered * Math.max(a._cover.length, 1) - a._cover.covered * Math.max(b._cover.length, 1);

// What searching needs of a row, worked out once per listing.
export function prepare(m) {
  m._hay = [m.name, m.id, m.abstract, (m.authors || []).join(' '), (m.tags || []).join(' ')].join(' ').toLowerCase();
  m._tags = (m.tags || []).map((t) => t.toLowerCase());
  m._authors = (m.authors || []).map((a) => a.toLowerCase());
  m._rankId = matchText(m.id);
  m._rankName = matchText(m.name);
  return m;
}

// The search text split into words: "tag:" and "author:" words test those
// fields; the plain words are also the text that ranks the rows.
function parseSearch(text) {
  const words = String(text || '').toLowerCase().split(/\s+/).filter(Boolean);
  const tests = [];
  const plain = [];
  for (const w of words) {
    if (w.startsWith('tag:')) {
      const t = w.slice(4);
      tests.push((m) => m._tags.includes(t));
    } else if (w.startsWith('author:')) {
      const a = w.slice(7);
      tests.push((m) => m._authors.some((x) => x.includes(a)));
    } else {
      plain.push(w);
      tests.push((m) => m._hay.includes(w));
    }
  }
  return {
    any: words.length > 0,
    rankText: plain.join(' '),
    match: (m) => tests.every((t) => t(m)),
  };
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
export const byName = (a, b) => collator.compare(a.name, b.name);

const SORTS = {
  downloads: (a, b) => (b.downloads || 0) - (a.downloads || 0) || byName(a, b),
  name: byName,
  newest: (a, b) => {
    const x = a.released || '';
    const y = b.released || '';
    if (x !== y) {
      if (!x) return 1;
      if (!y) return -1;
      return x < y ? 1 : -1;
    }
    return byName(a, b);
  },
  size: (a, b) => (b.size || 0) - (a.size || 0) || byName(a, b),
};

// The rows that pass the filter and the search, best matches first while
// plain words are searched, each rank in the chosen sort. The sort "match"
// (best match, the order the console's search gives) orders equal ranks by
// how much of the name the words cover, then by downloads.
export function view(rows, pass, searchText, sort) {
  const search = parseSearch(searchText);
  const out = [];
  for (const m of rows) if (pass(m) && (!search.any || search.match(m))) out.push(m);
  const cmp = SORTS[sort] || SORTS.downloads;
  if (!search.rankText) return out.sort(cmp);
  const t = matchText(search.rankText);
  for (const m of out) {
    m._rank = rankFolded(t, m._rankId, m._rankName);
    if (sort === 'match') m._cover = coverFolded(t, m._rankName);
  }
  const within = sort === 'match' ? (a, b) => byCover(a, b) || cmp(a, b) : cmp;
  return out.sort((a, b) => a._rank - b._rank || within(a, b));
}

// How many rows the search finds whatever the filter.
export function countMatches(rows, searchText) {
  const search = parseSearch(searchText);
  if (!search.any) return rows.length;
  let n = 0;
  for (const m of rows) if (search.match(m)) n++;
  return n;
}
