// The filter rail, the mod list with its rows, paging and ticks, and the
// list bar above it. The list is one tab stop: arrow keys move between rows,
// Enter opens a row's details and Space ticks it.
import { $, h, fill, button, count, plural, noEpoch, size, date, byAuthors, statusPill, markPills } from './dom.js';
import { S, PAGE, fresh } from './state.js';
import { view, countMatches } from './search.js';
import { openMenu, closeMenu } from './menu.js';

// The other views' openReview, selectMod and openSettings, handed over by
// app.js (wireList).
let peers = null;

const FILTERS = [
  ['compatible', 'Compatible', (m) => m.compatible || !!m.status],
  ['recommended', 'Recommended', (m) => !!m.recommended],
  ['installed', 'Installed', (m) => !!m.status],
  ['updates', 'Updates', (m) => !!m.update],
  ['replaceable', 'Replaceable', (m) => m.status === 'installed' && !!m.replaced_by],
  ['notinstalled', 'Not installed', (m) => m.compatible && !m.status],
  ['incompatible', 'Incompatible', (m) => !m.compatible && !m.status],
  ['everything', 'Everything', () => true],
];
const FILTER_BY_KEY = new Map(FILTERS.map((f) => [f[0], f]));

// What "Update all" and "Replace all" change: a held mod stays as it is.
const updatable = (m) => !!m.update && !m.held;
const replaceable = (m) => m.status === 'installed' && !!m.replaced_by && !m.held;

const GROUPS = [
  ['parts', 'Parts', ['parts']],
  ['visuals', 'Visuals', ['graphics']],
  ['planets', 'Planets', ['planet-pack']],
  ['career', 'Career and science', ['career', 'science', 'tech-tree', 'agency']],
  ['flight', 'Flight and building', ['control', 'physics', 'information', 'editor']],
  ['convenience', 'Convenience', ['convenience', 'app']],
  ['ksc', 'Space center', ['buildings']],
  ['comms', 'Comms and resources', ['comms', 'resources']],
  ['flags', 'Flags, suits and sound', ['flags', 'suits', 'sound']],
];
const GROUP_BY_KEY = new Map(GROUPS.map((g) => [g[0], g]));

const isGroup = (f) => f.startsWith('g:');
// The list shows rows only once they belong to the folder the state names.
const loading = () => !S.state || !fresh();

function groupPass(tags, mode) {
  return (m) => {
    if (!m._tags.some((t) => tags.includes(t))) return false;
    const ok = m.compatible || !!m.status;
    return mode === 'everything' || (mode === 'compatible' ? ok : !ok);
  };
}

function filterPass(key) {
  if (isGroup(key)) return groupPass(GROUP_BY_KEY.get(key.slice(2))[2], S.groupMode);
  return FILTER_BY_KEY.get(key)[2];
}

function filterLabel(key) {
  return isGroup(key) ? GROUP_BY_KEY.get(key.slice(2))[1] : FILTER_BY_KEY.get(key)[1];
}

// While a search is active the list has an order of its own, "best match"
// at first: the other orders can still be picked, and go when it ends.
const searching = () => S.search.trim() !== '';
const sortNow = () => (searching() ? S.searchSort : S.sort);
let searched = false;

function syncSort() {
  if (searching() && !searched) S.searchSort = 'match';
  searched = searching();
  const menu = $('sort');
  const best = menu.querySelector('option[value="match"]');
  best.hidden = best.disabled = !searched;
  menu.value = sortNow();
}

const currentView = () => view(S.mods, filterPass(S.filter), S.search, sortNow());

export function setFilter(key) {
  // A group's switch is the group's own: leaving it starts the next one afresh.
  if (isGroup(S.filter) && key !== S.filter) S.groupMode = 'compatible';
  S.filter = key;
  S.shown = PAGE;
  renderRail();
  renderList();
}

export function setGroupMode(mode) {
  S.groupMode = mode;
  S.shown = PAGE;
  renderRail();
  renderList();
}

export function setSearch(text) {
  S.search = text;
  S.shown = PAGE;
  renderList(true);
}

export function setSort(sort) {
  if (searching()) S.searchSort = sort;
  else S.sort = sort;
  renderList();
}

// Searching from an author link or a tag chip.
export function searchFor(text) {
  $('search').value = text;
  S.search = text;
  S.shown = PAGE;
  if (S.filter !== 'everything' && S.filter !== 'compatible') S.filter = 'compatible';
  renderRail();
  renderList();
}

// Makes a mod's row part of the list, even when the filter or search hides
// it (a link to another mod).
export function revealMod(id) {
  if (!currentView().some((m) => m.id === id)) {
    S.filter = 'everything';
    S.search = '';
    $('search').value = '';
  }
  const at = currentView().findIndex((m) => m.id === id);
  if (at >= S.shown) S.shown = Math.ceil((at + 1) / PAGE) * PAGE;
  renderRail();
  renderList();
}

// A new state: the search box names what it searches, and rows of another
// folder or index are not shown while the right ones load.
export function showState(st) {
  const cur = st.current;
  $('search').placeholder = cur && st.index.loaded ? 'Search ' + count(st.counts.compatible) + ' mods for KSP ' + cur.version : 'Search mods';
  if (!fresh()) {
    renderRail();
    renderList();
  }
}

// A new listing.
export function showListing() {
  renderRail();
  renderList();
}

// Every filter and group with its count; '' for the counts while loading.
function railEntries() {
  const counted = (pass) => {
    if (loading()) return '';
    let n = 0;
    for (const m of S.mods) if (pass(m)) n++;
    return count(n);
  };
  const filters = FILTERS.map(([key, label, pass]) => ({ key, label, n: counted(pass) }));
  const groups = S.mods.length ? GROUPS.map(([key, label, tags]) => ({ key: 'g:' + key, label, n: counted(groupPass(tags, S.groupMode)) })) : [];
  return { filters, groups };
}

function compatNote() {
  const st = S.state;
  const crit = st && st.current && st.settings && st.settings.criteria;
  if (!crit || !crit.length) return null;
  const show = (v) => (v.split('.').length === 2 ? 'any ' + v + '.x' : v);
  let text = 'Compatible means made for KSP ' + show(crit[0]);
  if (crit.length > 1) text += ' or ' + crit.slice(1).map(show).join(', ');
  return h('p', { class: 'rail-note' }, text + '. ', h('a', { href: '#', class: 'link', onclick: (e) => { e.preventDefault(); closeMenu(); peers.openSettings(); } }, 'Change'));
}

export function renderRail() {
  const { filters, groups } = railEntries();
  const item = ({ key, label, n }) => {
    const active = S.filter === key.replace(/^f:/, '') || S.filter === key;
    return h(
      'button',
      { type: 'button', class: 'rail-item' + (active ? ' active' : ''), 'data-filter': key, 'aria-pressed': active ? 'true' : 'false', onclick: () => setFilter(key.replace(/^f:/, '')) },
      h('span', { class: 'rail-label' }, label),
      h('span', { class: 'rail-count' }, n),
    );
  };
  fill(
    $('rail'),
    h('div', { class: 'rail-group' }, filters.map((f) => item({ ...f, key: 'f:' + f.key }))),
    groups.length ? [h('h2', { class: 'rail-heading' }, 'Browse by group'), h('div', { class: 'rail-group' }, groups.map(item))] : null,
    compatNote(),
  );
  const active = [...filters.map((f) => ({ ...f, id: f.key })), ...groups.map((g) => ({ ...g, id: g.key }))].find((f) => f.id === S.filter);
  fill($('filter-btn'), h('span', null, filterLabel(S.filter)), active && active.n ? h('span', { class: 'rail-count' }, active.n) : null, h('span', { class: 'caret', 'aria-hidden': 'true' }, '▾'));
}

// On narrow windows the rail is this menu.
export function openFilterMenu() {
  const { filters, groups } = railEntries();
  const item = (key, label, n) =>
    h(
      'button',
      { type: 'button', role: 'menuitemradio', tabindex: '-1', class: 'menu-item filter-item', 'aria-checked': S.filter === key ? 'true' : 'false', 'data-filter': key, onclick: () => { closeMenu(true); setFilter(key); } },
      h('span', { class: 'menu-name' }, label, h('span', { class: 'rail-count' }, n)),
    );
  openMenu($('filter-btn'), [
    filters.map((f) => item(f.key, f.label, f.n)),
    groups.length ? [h('hr'), h('p', { class: 'menu-heading' }, 'Browse by group'), groups.map((g) => item(g.key, g.label, g.n))] : null,
    compatNote(),
  ]);
}

// ---------- rows ----------

// Each listing's rows are drawn once and kept with the listing: a new
// listing (after any change) draws its rows afresh.
const rowEls = new WeakMap();
const elOf = (id) => rowEls.get(S.byId.get(id));
let stop = null; // the row that holds the list's one tab stop

function setStop(el) {
  if (stop && stop !== el) stop.tabIndex = -1;
  stop = el;
  if (el) {
    el.tabIndex = 0;
    S.focusId = el.dataset.id;
  }
}

const rowFact = (m) => (sortNow() === 'size' ? size(m.size) : sortNow() === 'newest' ? date(m.released) : '');

function rowEl(m) {
  let el = rowEls.get(m);
  if (!el) {
    el = buildRow(m);
    rowEls.set(m, el);
  }
  el.classList.toggle('selected', S.selected === m.id);
  el.querySelector('input').checked = S.ticked.has(m.id);
  el.tabIndex = -1;
  const fact = rowFact(m);
  const factEl = el.querySelector('.row-fact');
  factEl.textContent = fact;
  factEl.hidden = !fact;
  return el;
}

// One row's markup, copied for every row: a copy costs far less than
// building the same elements one by one, and lists draw hundreds at once.
let rowTemplate = null;

function templateRow() {
  if (!rowTemplate) {
    rowTemplate = h(
      'div',
      { class: 'row', role: 'listitem' },
      h('label', { class: 'tick' }, h('input', { type: 'checkbox', tabIndex: -1 })),
      h('div', { class: 'row-main' }, h('div', { class: 'row-title' }, h('span', { class: 'row-name' }), h('span', { class: 'row-version' }), h('span', { class: 'row-by' })), h('div', { class: 'row-abstract' })),
      h('div', { class: 'row-side' }, h('span', { class: 'row-fact', hidden: true })),
    );
  }
  return rowTemplate.cloneNode(true);
}

// The row's button: what it asks for is looked up when it is pressed.
const rowAction = (label, act) => button(label, null, 'btn small primary', { tabIndex: -1, 'data-act': act });

function buildRow(m) {
  const el = templateRow();
  el.dataset.id = m.id;
  el.setAttribute('aria-label', m.name);
  if (!m.compatible && !m.status) el.classList.add('dim');
  el.querySelector('input').setAttribute('aria-label', 'Select ' + m.name);
  el.querySelector('.row-name').textContent = m.name;
  const version = noEpoch(m.installed || m.latest || m.latest_any);
  const versionEl = el.querySelector('.row-version');
  if (version) versionEl.textContent = version;
  else versionEl.remove();
  const byEl = el.querySelector('.row-by');
  if (m.authors && m.authors.length) byEl.textContent = 'by ' + byAuthors(m.authors);
  else byEl.remove();
  el.querySelector('.row-abstract').textContent = m.abstract || '';
  const side = [];
  if (m.recommended) side.push(h('span', { class: 'pill set' }, m.recommended));
  side.push(...markPills(m));
  if (m.compatible && !m.status) {
    side.push(rowAction('Install', 'install'));
  } else if (m.update && m.held) {
    // The update is there, and waits for the hold to be released.
    side.push(h('span', { class: 'pill waiting', title: 'Held at ' + noEpoch(m.installed) + ', so updates leave it as it is' }, noEpoch(m.update) + ' available'));
  } else if (m.update) {
    side.push(h('span', { class: 'pill info' }, noEpoch(m.update) + ' available'), rowAction('Update', 'update'));
  } else {
    side.push(statusPill(m));
  }
  el.querySelector('.row-side').append(...side.filter(Boolean));
  return el;
}

// A row's Install or Update button.
function rowActed(m, act) {
  if (act === 'install') peers.openReview('Install ' + m.name, { install: [{ id: m.id }] });
  else peers.openReview('Update ' + m.name, { upgrade: [m.id] });
}

function setTick(id, on) {
  if (on) S.ticked.add(id);
  else S.ticked.delete(id);
  renderSummary();
}

function emptyText() {
  if (S.search.trim()) {
    const first = h('span', null, 'Nothing matches “' + S.search + '”.');
    const elsewhere = S.filter === 'everything' ? 0 : countMatches(S.mods, S.search);
    if (!elsewhere) return [first, h('br'), h('span', null, 'Try fewer words, or search Everything.')];
    return [
      first,
      h('br'),
      h('span', { class: 'elsewhere' }, (elsewhere === 1 ? '1 mod matches' : count(elsewhere) + ' mods match') + ' under Everything. '),
      button(elsewhere === 1 ? 'Show it' : 'Show them', () => setFilter('everything'), 'btn small'),
    ];
  }
  return (
    {
      updates: 'Everything is up to date.',
      installed: 'Nothing installed yet. Find a mod and press Install.',
      incompatible: 'Every mod in the index has a version for your game.',
      replaceable: 'No installed mod has been replaced by another.',
    }[S.filter] || 'Nothing here.'
  );
}

function moreButton() {
  const rest = S.view.length - Math.min(S.shown, S.view.length);
  if (rest <= 0) return null;
  return h('div', { class: 'more' }, button('Show ' + count(Math.min(PAGE, rest)) + ' more', showMore));
}

// Rows drawn in the first task of a redraw while typing or of "Show more";
// the rest follow in tasks of their own, so that no keystroke or click
// keeps the page busy for long.
const FIRST_ROWS = 40;
const MORE_ROWS = 120;
let drawing = 0;

// The next rows are added below the ones shown; nothing else is redrawn.
// The first few come at once, the rest in the tasks that follow.
function showMore() {
  const list = $('list');
  const from = S.shown;
  S.shown += PAGE;
  const more = list.querySelector('.more');
  const focusMore = more && more.contains(document.activeElement);
  if (more) more.remove();
  const rows = S.view.slice(0, S.shown);
  const now = Math.min(rows.length, from + FIRST_ROWS);
  const first = rows.slice(from, now).map(rowEl);
  list.append(...first);
  if (focusMore && first.length) {
    setStop(first[0]);
    first[0].focus();
  }
  addRest(drawing, rows, now);
}

// Redraws the list; in steps (while typing) the rows beyond the first few
// are added in the tasks that follow.
export function renderList(inSteps = false) {
  const list = $('list');
  const st = S.state;
  const draw = ++drawing;
  S.view = [];
  syncSort();
  $('group-switch').hidden = !isGroup(S.filter);
  for (const b of $('group-switch').children) b.setAttribute('aria-checked', b.dataset.mode === S.groupMode ? 'true' : 'false');
  const wait = loading();
  $('detail').inert = wait;
  $('detail').classList.toggle('stale', wait);
  const updates = wait ? 0 : S.mods.filter(updatable).length;
  $('update-all').hidden = updates === 0;
  $('update-all').textContent = 'Update all (' + count(updates) + ')';
  const replaces = wait || S.filter !== 'replaceable' ? 0 : S.mods.filter(replaceable).length;
  $('replace-all').hidden = replaces === 0;
  $('replace-all').textContent = 'Replace all (' + count(replaces) + ')';
  stop = null;

  if (wait) {
    const name = st && st.current ? st.current.name : '';
    fill(list, h('p', { class: 'list-empty loading', role: 'status' }, name ? 'Loading the mods for ' + name + '.' : 'Loading.'));
  } else if (!st.current) {
    fill(list);
  } else if (!st.index.loaded) {
    fill(list, h('p', { class: 'list-empty' }, 'Waiting for the mod index.'));
  } else {
    S.view = currentView();
    if (!S.view.length) {
      fill(list, h('p', { class: 'list-empty' }, emptyText()));
    } else {
      const rows = S.view.slice(0, S.shown);
      const now = inSteps ? FIRST_ROWS : rows.length;
      fill(list, rows.slice(0, now).map(rowEl));
      const focusRow = S.focusId && elOf(S.focusId);
      setStop(focusRow && focusRow.isConnected ? focusRow : list.querySelector('.row'));
      addRest(draw, rows, now);
      return;
    }
  }
  drawn();
}

// Rows from `from` on, added in tasks of their own unless a newer redraw
// came first; then the "Show more" button. The list is marked busy until
// it is whole.
function addRest(draw, rows, from) {
  const list = $('list');
  if (from >= rows.length) {
    const more = moreButton();
    if (more) list.append(more);
    drawn();
    return;
  }
  list.setAttribute('aria-busy', 'true');
  renderSummary();
  setTimeout(() => {
    if (draw !== drawing) return;
    const to = Math.min(rows.length, from + MORE_ROWS);
    list.append(...rows.slice(from, to).map(rowEl));
    addRest(draw, rows, to);
  }, 0);
}

// The list is whole: the list bar follows it, and the search it shows is
// marked for whoever waits for a search to land.
function drawn() {
  const list = $('list');
  list.removeAttribute('aria-busy');
  renderSummary();
  list.dataset.search = S.search;
}

// ---------- the list bar ----------

function bulkSets() {
  const ticked = [...S.ticked].map((id) => S.byId.get(id)).filter(Boolean);
  return {
    install: ticked.filter((m) => (m.compatible && !m.status) || m.status === 'detected'),
    update: ticked.filter(updatable),
    remove: ticked.filter((m) => m.status === 'installed'),
  };
}

// Ticks every row shown, in place: the rows stay as they are.
function selectAllShown() {
  for (const m of S.view.slice(0, S.shown)) {
    S.ticked.add(m.id);
    const el = rowEls.get(m);
    if (el) el.querySelector('input').checked = true;
  }
  renderSummary();
}

function clearTicks() {
  for (const id of S.ticked) {
    const el = elOf(id);
    if (el) el.querySelector('input').checked = false;
  }
  S.ticked.clear();
  renderSummary();
}

function renderSummary() {
  const box = $('list-summary');
  if (loading()) {
    fill(box);
    return;
  }
  const n = S.ticked.size;
  const selectAll = button('Select all shown', selectAllShown, 'btn small ghost');
  if (!n) {
    const rows = S.view.length;
    let text = count(rows) + ' ' + (rows === 1 ? 'mod' : 'mods');
    if (S.search.trim()) text += ' match';
    fill(box, h('span', { class: 'count' }, text), rows ? selectAll : null);
    return;
  }
  const b = bulkSets();
  const mods = (k) => plural(k, 'mod');
  fill(
    box,
    h('span', { class: 'count' }, count(n) + ' selected'),
    button('Install ' + count(b.install.length), () => peers.openReview('Install ' + mods(b.install.length), { install: b.install.map((m) => ({ id: m.id })) }), 'btn small primary', { disabled: !b.install.length }),
    b.update.length ? button('Update ' + count(b.update.length), () => peers.openReview('Update selected mods', { upgrade: b.update.map((m) => m.id) }), 'btn small') : null,
    button('Remove ' + count(b.remove.length), () => peers.openReview('Remove ' + mods(b.remove.length), { remove: b.remove.map((m) => m.id) }), 'btn small danger', { disabled: !b.remove.length }),
    selectAll,
    button('Clear', clearTicks, 'btn small ghost'),
  );
}

// ---------- the keyboard in the list ----------

function rowAfter(el, step) {
  let at = step > 0 ? el.nextElementSibling : el.previousElementSibling;
  while (at && !at.classList.contains('row')) at = step > 0 ? at.nextElementSibling : at.previousElementSibling;
  return at;
}

function onListKey(e) {
  const row = e.target.classList && e.target.classList.contains('row') ? e.target : null;
  if (!row) return;
  const rows = () => $('list').querySelectorAll('.row');
  let to = null;
  switch (e.key) {
    case 'ArrowDown':
      to = rowAfter(row, 1);
      break;
    case 'ArrowUp':
      to = rowAfter(row, -1);
      break;
    case 'Home':
      to = rows()[0];
      break;
    case 'End': {
      const all = rows();
      to = all[all.length - 1];
      break;
    }
    case 'Enter':
      e.preventDefault();
      peers.selectMod(row.dataset.id);
      return;
    case ' ': {
      e.preventDefault();
      const tick = row.querySelector('input');
      tick.checked = !tick.checked;
      setTick(row.dataset.id, tick.checked);
      return;
    }
    default:
      return;
  }
  e.preventDefault();
  if (!to) return;
  setStop(to);
  to.focus();
}

// The rows' clicks and ticks, caught once for the whole list; calls are the
// other views' functions the list uses.
export function wireList(calls) {
  peers = calls;
  const list = $('list');
  list.addEventListener('keydown', onListKey);
  list.addEventListener('click', (e) => {
    const row = e.target.closest('.row');
    if (!row) return;
    const m = S.byId.get(row.dataset.id);
    const act = e.target.closest('[data-act]');
    if (act && m) rowActed(m, act.dataset.act);
    // A click on the tick ticks; anything else also selects the mod.
    if (act || e.target.closest('.tick')) return;
    setStop(row);
    peers.selectMod(row.dataset.id);
  });
  list.addEventListener('change', (e) => {
    const row = e.target.closest('.row');
    if (row && e.target.matches('.tick input')) setTick(row.dataset.id, e.target.checked);
  });
}
