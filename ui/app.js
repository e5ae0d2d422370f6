'use strict';

// The page of Vexlar: everything it shows comes from the local API; nothing
// is kept between loads.

const TOKEN = document.querySelector('meta[name="vexlar-token"]').content;
const STOPPED = 'Vexlar has stopped running. Start it again and reload this page.';
const PAGE = 400;
const REPLAN_MS = 120;
const POLL_MS = 500;
const PING_MS = 3000;

const S = {
  state: null,
  mods: [],
  byId: new Map(),
  filter: 'compatible',
  sort: 'downloads',
  search: '',
  shown: PAGE,
  selected: null,
  detail: null,
  review: null,
  ticked: new Set(),
  groupMode: 'compatible',
  indexJob: null,
  indexFailed: false,
  importFrom: 'menu',
  view: [],
};

const $ = (id) => document.getElementById(id);

// ---------- API ----------

async function api(endpoint, body) {
  const init = { headers: { 'X-Vexlar-Token': TOKEN } };
  if (body !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch('/api/' + endpoint, init);
  } catch {
    throw new Error(STOPPED);
  }
  let data;
  try {
    data = await res.json();
  } catch {
    data = { error: 'Unexpected answer from Vexlar.' };
  }
  if (!res.ok) throw new Error((data && data.error) || res.statusText);
  if (data && typeof data === 'object' && !Array.isArray(data) && data.error === 'Unexpected answer from Vexlar.') {
    throw new Error(data.error);
  }
  return data;
}

// ---------- small helpers ----------

function h(tag, props, ...kids) {
  const el = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v == null || v === false) continue;
      if (k === 'class') el.className = v;
      else if (k === 'text') el.textContent = v;
      else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
      else if (k === 'checked' || k === 'disabled' || k === 'value' || k === 'selected' || k === 'hidden') el[k] = v;
      else el.setAttribute(k, v === true ? '' : v);
    }
  }
  for (const kid of kids.flat(Infinity)) {
    if (kid == null || kid === false) continue;
    el.append(kid instanceof Node ? kid : String(kid));
  }
  return el;
}

function button(label, onclick, cls = 'btn', extra = {}) {
  return h('button', { type: 'button', class: cls, onclick, ...extra }, label);
}

const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');
const count = (n) => Number(n || 0).toLocaleString();
const noEpoch = (v) => String(v || '').replace(/^\d+:/, '');

function size(bytes) {
  const n = Number(bytes || 0);
  if (!n) return '';
  if (n < 1024) return n + ' B';
  if (n < 1048576) return Math.floor(n / 1024) + ' KB';
  if (n < 1073741824) return (n / 1048576).toFixed(1) + ' MB';
  return (n / 1073741824).toFixed(2) + ' GB';
}

function date(text) {
  if (!text) return '';
  const d = new Date(text);
  if (isNaN(d)) return String(text);
  return d.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

function byAuthors(authors) {
  const a = authors || [];
  if (!a.length) return '';
  if (a.length <= 2) return a.join(', ');
  return a.slice(0, 2).join(', ') + ' and others';
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

// ---------- toasts ----------

function toast(text, error = false) {
  const el = h('div', { class: 'toast' + (error ? ' error' : ''), role: error ? 'alert' : 'status' }, text);
  el.addEventListener('click', () => el.remove());
  $('toasts').append(el);
  setTimeout(() => el.remove(), error ? 12000 : 6000);
}
const fail = (e) => toast(e && e.message ? e.message : String(e), true);

// ---------- start-up and heartbeat ----------

function heartbeat() {
  const ping = () => api('ping', {}).catch(() => {});
  ping();
  setInterval(ping, PING_MS);
  window.addEventListener('pagehide', (e) => {
    if (e.persisted) return;
    try {
      fetch('/api/bye', {
        method: 'POST',
        keepalive: true,
        headers: { 'X-Vexlar-Token': TOKEN, 'Content-Type': 'application/json' },
        body: '{}',
      }).catch(() => {});
    } catch {
      // the page is going away; nothing to tell
    }
  });
}

async function reload() {
  await loadState();
  await loadMods();
}

function start() {
  wire();
  heartbeat();
  renderRail();
  renderList();
  reload().catch(fail);
}

// ---------- state ----------

async function loadState() {
  const st = await api('state');
  S.state = st;
  const cur = st.current;
  $('folder-name').textContent = cur ? cur.name : 'No game folder';
  $('folder-version').textContent = cur ? (cur.version === 'any' ? 'version unknown' : 'KSP ' + cur.version) : '';
  $('launch-btn').disabled = !(cur && cur.can_launch);
  showWelcome(!cur);
  // A change to this folder that was cut short and has been put right; the
  // server says so once.
  if (st.recovered) toast(st.recovered);

  const running = (st.jobs || []).find((j) => j.status === 'running' && /index/i.test(j.title || ''));
  if (running) {
    watchIndexJob(running.id);
  } else if (!S.indexJob && !S.indexFailed) {
    if (!st.index.loaded) {
      banner({
        title: st.index.error || 'The mod index has not been downloaded yet.',
        button: 'Download it now',
        onclick: startRefresh,
        error: !!st.index.error,
      });
    } else {
      banner(null);
    }
  }
  $('search').placeholder =
    cur && st.index.loaded ? 'Search ' + count(st.counts.compatible) + ' mods for KSP ' + cur.version : 'Search mods';
}

function ready() {
  return S.state && S.state.current && S.state.index.loaded;
}

async function loadMods() {
  if (!ready()) {
    setMods([]);
  } else {
    setMods(await api('mods'));
  }
  renderRail();
  renderList();
  if (S.selected) await selectMod(S.selected, false);
}

function setMods(rows) {
  S.mods = rows;
  S.byId = new Map();
  rowCache.clear();
  for (const m of rows) {
    m._hay = [m.name, m.id, m.abstract, (m.authors || []).join(' '), (m.tags || []).join(' ')].join(' ').toLowerCase();
    m._tags = (m.tags || []).map((t) => t.toLowerCase());
    m._authors = (m.authors || []).map((a) => a.toLowerCase());
    S.byId.set(m.id, m);
  }
  for (const id of [...S.ticked]) if (!S.byId.has(id)) S.ticked.delete(id);
}

// ---------- banner and the index job ----------

function banner(opts) {
  const b = $('banner');
  if (!opts) {
    b.hidden = true;
    return;
  }
  b.hidden = false;
  b.classList.toggle('error', !!opts.error);
  $('banner-title').textContent = opts.title || '';
  $('banner-detail').textContent = opts.detail || '';
  const bar = $('banner-progress');
  bar.hidden = opts.progress == null;
  if (opts.progress != null) bar.firstElementChild.style.width = Math.max(5, opts.progress * 100) + '%';
  const btn = $('banner-btn');
  btn.hidden = !opts.button;
  btn.textContent = opts.button || '';
  btn.onclick = opts.onclick || null;
}

async function startRefresh() {
  try {
    const job = await api('refresh', {});
    watchIndexJob(job.id, job);
  } catch (e) {
    fail(e);
  }
}

function watchIndexJob(id, first) {
  if (S.indexJob === id) return;
  S.indexJob = id;
  S.indexFailed = false;
  const show = (job) => {
    const log = job.log || [];
    banner({ title: 'Downloading the mod index', detail: log.length ? log[log.length - 1] : job.title, progress: job.progress || 0 });
  };
  show(first || { title: '', progress: 0, log: [] });
  pollJob(id, show)
    .then(async (job) => {
      if (S.indexJob !== id) return;
      S.indexJob = null;
      if (job.status === 'failed') {
        // Stays until the next try, whatever loads meanwhile.
        S.indexFailed = true;
        banner({ title: job.error || 'The index download failed.', button: 'Try again', onclick: startRefresh, error: true });
        return;
      }
      banner(null);
      toast('Mod index is up to date.');
      await reload();
    })
    .catch((e) => {
      if (S.indexJob === id) S.indexJob = null;
      fail(e);
    });
}

// Polls a job every 500 ms while it runs; resolves with its last view.
function pollJob(id, onView) {
  return new Promise((resolve, reject) => {
    const tick = async () => {
      let job;
      try {
        job = await api('job?id=' + encodeURIComponent(id));
      } catch (e) {
        reject(e);
        return;
      }
      onView(job);
      if (job.status === 'running') setTimeout(tick, POLL_MS);
      else resolve(job);
    };
    tick();
  });
}

// ---------- filters ----------

const FILTERS = [
  ['compatible', 'Compatible', (m) => m.compatible || !!m.status],
  ['recommended', 'Recommended', (m) => !!m.recommended],
  ['installed', 'Installed', (m) => !!m.status],
  ['updates', 'Updates', (m) => !!m.update],
  ['notinstalled', 'Not installed', (m) => m.compatible && !m.status],
  ['incompatible', 'Incompatible', (m) => !m.compatible && !m.status],
  ['everything', 'Everything', () => true],
];
const FILTER_BY_KEY = new Map(FILTERS.map((f) => [f[0], f]));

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

function setFilter(key) {
  S.filter = key;
  S.shown = PAGE;
  renderRail();
  renderList();
}

function renderRail() {
  const rail = $('rail');
  const rows = S.mods;
  const items = [];
  for (const [key, label, pass] of FILTERS) {
    let n = 0;
    for (const m of rows) if (pass(m)) n++;
    items.push(railItem('f:' + key, label, n, S.filter === key, () => setFilter(key)));
  }
  const kids = [h('div', { class: 'rail-group' }, items)];
  if (rows.length) {
    const groups = [];
    for (const [key, label, tags] of GROUPS) {
      const pass = groupPass(tags, S.groupMode);
      let n = 0;
      for (const m of rows) if (pass(m)) n++;
      groups.push(railItem('g:' + key, label, n, S.filter === 'g:' + key, () => setFilter('g:' + key)));
    }
    kids.push(h('h2', { class: 'rail-heading' }, 'Browse by group'), h('div', { class: 'rail-group' }, groups));
  }
  const st = S.state;
  const crit = st && st.current && st.settings && st.settings.criteria;
  if (crit && crit.length) {
    const show = (v) => (v.split('.').length === 2 ? 'any ' + v + '.x' : v);
    let text = 'Compatible means made for KSP ' + show(crit[0]);
    if (crit.length > 1) text += ' or ' + crit.slice(1).map(show).join(', ');
    kids.push(
      h('p', { class: 'rail-note' }, text + '. ', h('a', { href: '#', class: 'link', onclick: (e) => { e.preventDefault(); openSettings(); } }, 'Change')),
    );
  }
  rail.replaceChildren(...kids);
}

function railItem(key, label, n, active, onclick) {
  return h(
    'button',
    { type: 'button', class: 'rail-item' + (active ? ' active' : ''), 'data-filter': key, 'aria-pressed': active ? 'true' : 'false', onclick },
    h('span', { class: 'rail-label' }, label),
    h('span', { class: 'rail-count' }, count(n)),
  );
}

// ---------- search and sort ----------

function searchPass(text) {
  const words = text.toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return null;
  const tests = words.map((w) => {
    if (w.startsWith('tag:')) {
      const t = w.slice(4);
      return (m) => m._tags.includes(t);
    }
    if (w.startsWith('author:')) {
      const a = w.slice(7);
      return (m) => m._authors.some((x) => x.includes(a));
    }
    return (m) => m._hay.includes(w);
  });
  return (m) => tests.every((t) => t(m));
}

const SORTS = {
  downloads: (a, b) => (b.downloads || 0) - (a.downloads || 0) || collator.compare(a.name, b.name),
  name: (a, b) => collator.compare(a.name, b.name),
  newest: (a, b) => {
    const x = a.released || '', y = b.released || '';
    if (x !== y) {
      if (!x) return 1;
      if (!y) return -1;
      return x < y ? 1 : -1;
    }
    return collator.compare(a.name, b.name);
  },
  size: (a, b) => (b.size || 0) - (a.size || 0),
};

function searchFor(text) {
  $('search').value = text;
  S.search = text;
  S.shown = PAGE;
  if (S.filter !== 'everything' && S.filter !== 'compatible') S.filter = 'compatible';
  renderRail();
  renderList();
}

// ---------- the list ----------

const rowCache = new Map();

function computeView() {
  const pass = filterPass(S.filter);
  const match = searchPass(S.search);
  const out = [];
  for (const m of S.mods) if (pass(m) && (!match || match(m))) out.push(m);
  out.sort(SORTS[S.sort]);
  return out;
}

function renderList() {
  const list = $('list');
  const st = S.state;
  S.view = [];
  $('group-switch').hidden = !isGroup(S.filter);
  for (const b of $('group-switch').children) {
    b.setAttribute('aria-checked', b.dataset.mode === S.groupMode ? 'true' : 'false');
  }
  const updates = S.mods.filter((m) => m.update).length;
  const ua = $('update-all');
  ua.hidden = updates === 0;
  ua.textContent = 'Update all (' + count(updates) + ')';

  if (!st || !st.current) {
    list.replaceChildren();
    renderSummary();
    return;
  }
  if (!st.index.loaded) {
    list.replaceChildren(h('p', { class: 'list-empty' }, 'Waiting for the mod index.'));
    renderSummary();
    return;
  }
  const view = computeView();
  S.view = view;
  if (!view.length) {
    let msg;
    if (S.search.trim()) {
      msg = [h('span', null, 'Nothing matches “' + S.search + '”.'), h('br'), h('span', null, 'Try fewer words, or search Everything.')];
    } else {
      msg = {
        updates: 'Everything is up to date.',
        installed: 'Nothing installed yet. Find a mod and press Install.',
        incompatible: 'Every mod in the index has a version for your game.',
      }[S.filter] || 'Nothing here.';
    }
    list.replaceChildren(h('p', { class: 'list-empty' }, msg));
    renderSummary();
    return;
  }
  const shown = view.slice(0, S.shown);
  const kids = shown.map(rowEl);
  const rest = view.length - shown.length;
  if (rest > 0) {
    const more = Math.min(PAGE, rest);
    kids.push(
      h('div', { class: 'more' }, button('Show ' + count(more) + ' more', () => {
        S.shown += PAGE;
        renderList();
      })),
    );
  }
  list.replaceChildren(...kids);
  renderSummary();
}

function rowEl(m) {
  let el = rowCache.get(m.id);
  if (el) {
    el.classList.toggle('selected', S.selected === m.id);
    el.querySelector('input').checked = S.ticked.has(m.id);
    return el;
  }
  const version = noEpoch(m.installed || m.latest || m.latest_any);
  const side = [];
  if (m.compatible && !m.status) {
    side.push(button('Install', (e) => { e.stopPropagation(); openReview('Install ' + m.name, { install: [{ id: m.id }] }); }, 'btn small primary'));
  } else if (m.update) {
    side.push(h('span', { class: 'pill info' }, noEpoch(m.update) + ' available'));
    side.push(button('Update', (e) => { e.stopPropagation(); openReview('Update ' + m.name, { upgrade: [m.id] }); }, 'btn small primary'));
  } else {
    const pill = statusPill(m);
    if (pill) side.push(pill);
  }
  if (m.recommended) side.unshift(h('span', { class: 'pill set' }, m.recommended));
  const dim = !m.compatible && !m.status;
  const tick = h('input', {
    type: 'checkbox',
    'aria-label': 'Select ' + m.name,
    checked: S.ticked.has(m.id),
    onclick: (e) => e.stopPropagation(),
    onchange: (e) => {
      if (e.target.checked) S.ticked.add(m.id);
      else S.ticked.delete(m.id);
      renderSummary();
    },
  });
  el = h(
    'div',
    {
      class: 'row' + (dim ? ' dim' : '') + (S.selected === m.id ? ' selected' : ''),
      role: 'listitem',
      'data-id': m.id,
      tabindex: '0',
      onclick: () => selectMod(m.id),
      onkeydown: (e) => {
        if (e.target === el && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          selectMod(m.id);
        }
      },
    },
    h('label', { class: 'tick', onclick: (e) => e.stopPropagation() }, tick),
    h(
      'div',
      { class: 'row-main' },
      h(
        'div',
        { class: 'row-title' },
        h('span', { class: 'row-name' }, m.name),
        version ? h('span', { class: 'row-version' }, version) : null,
        m.authors && m.authors.length ? h('span', { class: 'row-by' }, 'by ' + byAuthors(m.authors)) : null,
      ),
      h('div', { class: 'row-abstract' }, m.abstract || ''),
    ),
    h('div', { class: 'row-side' }, side),
  );
  rowCache.set(m.id, el);
  return el;
}

function statusPill(m) {
  if (m.status === 'dlc') return h('span', { class: 'pill ok' }, 'DLC');
  if (m.status === 'detected') return h('span', { class: 'pill warn' }, 'Installed by hand');
  if (m.status === 'installed') return h('span', { class: 'pill ok' }, 'Installed ' + noEpoch(m.installed));
  if (!m.compatible) return h('span', { class: 'pill bad' }, m.range || '');
  return null;
}

function bulkSets() {
  const ticked = [...S.ticked].map((id) => S.byId.get(id)).filter(Boolean);
  return {
    install: ticked.filter((m) => (m.compatible && !m.status) || m.status === 'detected'),
    update: ticked.filter((m) => m.update),
    remove: ticked.filter((m) => m.status === 'installed'),
  };
}

function renderSummary() {
  const box = $('list-summary');
  const n = S.ticked.size;
  const selectAll = button('Select all shown', () => {
    for (const m of S.view.slice(0, S.shown)) S.ticked.add(m.id);
    renderList();
  }, 'btn small ghost');
  if (!n) {
    const rows = S.view.length;
    let text = count(rows) + ' ' + (rows === 1 ? 'mod' : 'mods');
    if (S.search.trim()) text += ' match';
    box.replaceChildren(h('span', { class: 'count' }, text), rows ? selectAll : null);
    return;
  }
  const b = bulkSets();
  const mods = (k) => k + ' ' + (k === 1 ? 'mod' : 'mods');
  box.replaceChildren(
    h('span', { class: 'count' }, count(n) + ' selected'),
    button('Install ' + b.install.length, () => openReview('Install ' + mods(b.install.length), { install: b.install.map((m) => ({ id: m.id })) }), 'btn small primary', { disabled: !b.install.length }),
    b.update.length ? button('Update ' + b.update.length, () => openReview('Update selected mods', { upgrade: b.update.map((m) => m.id) }), 'btn small') : null,
    button('Remove ' + b.remove.length, () => openReview('Remove ' + mods(b.remove.length), { remove: b.remove.map((m) => m.id) }), 'btn small danger', { disabled: !b.remove.length }),
    selectAll,
    button('Clear', () => {
      S.ticked.clear();
      renderList();
    }, 'btn small ghost'),
  );
}

// ---------- the detail pane ----------

async function selectMod(id, scroll = false) {
  S.selected = id;
  for (const el of document.querySelectorAll('.row.selected')) el.classList.remove('selected');
  const row = document.querySelector('.row[data-id="' + CSS.escape(id) + '"]');
  if (row) {
    row.classList.add('selected');
    if (scroll) row.scrollIntoView({ block: 'center' });
  }
  document.body.classList.add('has-detail');
  let d;
  try {
    d = await api('mod?id=' + encodeURIComponent(id));
  } catch (e) {
    fail(e);
    return;
  }
  if (S.selected !== id) return;
  S.detail = d;
  renderDetail(d);
}

function closeDetail() {
  S.selected = null;
  S.detail = null;
  document.body.classList.remove('has-detail');
  for (const el of document.querySelectorAll('.row.selected')) el.classList.remove('selected');
  $('detail').replaceChildren(h('p', { class: 'detail-empty' }, 'Pick a mod to see what it does, what it needs, and its versions.'));
}

// A link to another mod: shows it even when the filter or search hides it.
function goToMod(id) {
  if (!S.byId.has(id)) return;
  if (!computeView().some((m) => m.id === id)) {
    S.filter = 'everything';
    S.search = '';
    $('search').value = '';
  }
  const at = computeView().findIndex((m) => m.id === id);
  if (at >= S.shown) S.shown = Math.ceil((at + 1) / PAGE) * PAGE;
  renderRail();
  renderList();
  selectMod(id, true);
}

function modLink(id, label) {
  if (id && S.byId.has(id)) {
    return h('a', { href: '#', class: 'link', onclick: (e) => { e.preventDefault(); goToMod(id); } }, label);
  }
  return h('span', null, label);
}

const LINKS = {
  homepage: 'Homepage',
  repository: 'Source code',
  bugtracker: 'Report a bug',
  spacedock: 'SpaceDock',
  curse: 'CurseForge',
  manual: 'Manual',
  ci: 'Builds',
  license: 'License',
  store: 'Store',
  steamstore: 'Steam',
  remote_avc: 'Version file',
};

function renderDetail(d) {
  const st = S.state || {};
  const cur = st.current;
  const row = S.byId.get(d.id) || d;
  const kids = [];
  const close = button('×', closeDetail, 'icon-btn detail-close', { 'aria-label': 'Close details', title: 'Close' });

  kids.push(
    h(
      'header',
      { class: 'detail-head' },
      close,
      h('h2', { class: 'detail-name' }, d.name),
      h('div', { class: 'detail-id' }, d.id),
      d.authors && d.authors.length
        ? h('div', { class: 'detail-by' }, 'By ', d.authors.map((a, i) => [i ? ', ' : '', h('a', { href: '#', class: 'link', onclick: (e) => { e.preventDefault(); searchFor('author:' + a); } }, a)]))
        : null,
    ),
  );

  const notes = [];
  const actions = [];
  const info = d.installed_info;
  if (d.status === 'dlc') {
    notes.push(h('p', { class: 'note info' }, 'This expansion is installed in your game. Mods can depend on it.'));
  } else if (d.status === 'detected') {
    notes.push(h('p', { class: 'note warn' }, "Installed by hand, so Vexlar can't update or remove it. Installing it from the index moves your copy to a backup and lets Vexlar manage it from then on."));
    if (d.compatible) actions.push(button('Install from index', () => openReview('Install ' + d.name, { install: [{ id: d.id }] }), 'btn primary'));
  } else if (d.status === 'installed') {
    if (d.update) actions.push(button('Update to ' + noEpoch(d.update), () => openReview('Update ' + d.name, { upgrade: [d.id] }), 'btn primary'));
    actions.push(button('Remove', () => openReview('Remove ' + d.name, { remove: [d.id] }), 'btn danger'));
    actions.push(button('Reinstall', () => openReview('Reinstall ' + d.name, { reinstall: [d.id] })));
    if (d.auto) notes.push(h('p', { class: 'note' }, 'Installed because another mod needed it.'));
  } else if (d.compatible) {
    actions.push(button('Install', () => openReview('Install ' + d.name, { install: [{ id: d.id }] }), 'btn primary'));
  } else if (d.latest_any) {
    const game = cur ? cur.version : '';
    notes.push(
      h(
        'p',
        { class: 'note warn' },
        'No version of this mod is made for KSP ' + game + '. The newest, ' + noEpoch(d.latest_any) + ', is made for ' + (d.range || 'another game version') + '. ',
        h('a', { href: '#', class: 'link', onclick: (e) => { e.preventDefault(); openSettings(); } }, 'Allow more game versions'),
        ', or install it anyway if you know it works.',
      ),
    );
    actions.push(button('Install ' + noEpoch(d.latest_any) + ' anyway', () => openReview('Install ' + d.name + ' ' + noEpoch(d.latest_any), { install: [{ id: d.id, version: d.latest_any }] })));
  }
  if (d.replaced_by) {
    const rep = S.byId.get(d.replaced_by);
    const repName = rep ? rep.name : d.replaced_by;
    notes.push(h('p', { class: 'note warn' }, 'This mod has been replaced by ', modLink(d.replaced_by, repName), '.'));
    if (d.status === 'installed') {
      actions.push(button('Switch to ' + repName, () => openReview('Switch to ' + repName, { remove: [d.id], install: [{ id: d.replaced_by }] }), 'btn'));
    }
  }
  if (info && d.files && d.files.length) {
    actions.push(button('Open folder', () => api('open', { what: 'mod', id: d.id }).catch(fail)));
  }
  kids.push(...notes);
  if (actions.length) kids.push(h('div', { class: 'detail-actions' }, actions));

  const pills = [];
  if (d.status) {
    const p = statusPill(d);
    if (p) pills.push(p);
    if (d.latest && d.installed && d.latest !== d.installed && !d.update) pills.push(h('span', { class: 'pill' }, 'Newest for your game: ' + noEpoch(d.latest)));
  } else if (d.compatible) {
    pills.push(h('span', { class: 'pill info' }, noEpoch(d.latest) + ' for ' + (d.range || '')));
  }
  if (d.recommended) pills.push(h('span', { class: 'pill set' }, 'In the ' + d.recommended + ' set under Saves'));
  if (pills.length) kids.push(h('div', { class: 'pills' }, pills));

  if (d.abstract) kids.push(h('p', { class: 'detail-abstract' }, d.abstract));
  if (d.description) kids.push(h('p', { class: 'detail-description' }, d.description));

  const facts = [];
  if (d.range) facts.push(['Made for', d.range]);
  if (d.size) facts.push(['Download', size(d.size)]);
  if (d.downloads) facts.push(['Downloads', count(d.downloads)]);
  if (d.license && d.license.length) facts.push(['License', d.license.join(', ')]);
  if (facts.length) kids.push(h('dl', { class: 'facts' }, facts.map(([k, v]) => h('div', null, h('dt', null, k), h('dd', null, v)))));

  for (const [key, title] of [['depends', 'Needs'], ['recommends', 'Recommends'], ['suggests', 'Suggests'], ['conflicts', 'Conflicts with']]) {
    const rels = d[key] || [];
    if (!rels.length) continue;
    kids.push(
      h('h3', null, title),
      h(
        'ul',
        { class: 'rels' },
        rels.map((r) =>
          h(
            'li',
            { class: 'rel ' + r.status },
            h('span', { class: 'dot', 'aria-hidden': 'true' }),
            modLink(r.id, r.label),
            r.status === 'installed' ? h('span', { class: 'rel-status' }, 'installed') : null,
            r.status === 'missing' ? h('span', { class: 'rel-status' }, 'not available for your game') : null,
          ),
        ),
      ),
    );
  }

  const links = Object.entries(d.links || {}).filter(([k]) => Object.hasOwn(LINKS, k));
  if (links.length) {
    kids.push(h('div', { class: 'links' }, links.map(([k, url]) => h('a', { class: 'link', href: url, target: '_blank', rel: 'noopener noreferrer' }, LINKS[k]))));
  }
  if (d.tags && d.tags.length) {
    kids.push(h('div', { class: 'chips' }, d.tags.map((t) => button(t, () => searchFor('tag:' + t), 'chip'))));
  }

  if (d.versions && d.versions.length) {
    kids.push(
      h('h3', null, 'Versions'),
      h(
        'ul',
        { class: 'versions' },
        d.versions.map((v) =>
          h(
            'li',
            { class: 'version-line' + (v.compatible ? '' : ' dim') },
            h('span', { class: 'v-num' }, noEpoch(v.version), v.status && v.status !== 'stable' ? h('span', { class: 'v-status' }, ' ' + v.status) : null),
            h('span', { class: 'v-range' }, v.range),
            h('span', { class: 'v-date' }, date(v.released)),
            v.installed
              ? h('span', { class: 'v-installed' }, 'installed')
              : d.status === 'dlc' || d.kind === 'dlc'
                ? h('span')
                : button('Install', () => openReview('Install ' + d.name + ' ' + noEpoch(v.version), { install: [{ id: d.id, version: v.version }] }), 'btn small'),
          ),
        ),
      ),
    );
  }

  if (info) {
    const files = d.files || [];
    if (files.length) {
      kids.push(h('details', { class: 'files' }, h('summary', null, plural(files.length, 'installed file')), h('ul', null, files.map((f) => h('li', null, f)))));
    }
    kids.push(h('p', { class: 'installed-at' }, 'Installed ' + date(info.installed_at) + (cur && cur.imported_ckan ? ' (record imported from CKAN)' : '')));
  }
  void row;
  const pane = $('detail');
  pane.replaceChildren(...kids);
  pane.scrollTop = 0;
}

// ---------- the review drawer ----------

function actionText(it) {
  switch (it.action) {
    case 'upgrade':
      return 'update ' + noEpoch(it.from_version) + ' to ' + noEpoch(it.version);
    case 'downgrade':
      return 'switch ' + noEpoch(it.from_version) + ' to ' + noEpoch(it.version);
    case 'reinstall':
      return 'reinstall ' + noEpoch(it.version);
    case 'remove':
      return 'remove ' + noEpoch(it.from_version);
    default:
      return 'install ' + noEpoch(it.version);
  }
}

function reasonText(it) {
  const by = (it.by || []).join(', ');
  switch (it.reason) {
    case 'depends':
      return 'Needed by ' + by;
    case 'recommends':
      return 'Recommended by ' + by;
    case 'suggests':
      return 'Suggested by ' + by;
    case 'dependent':
      return 'Needs ' + by + ', which you are removing';
    case 'conflict':
      return 'Conflicts with ' + by;
    case 'unneeded':
      return 'Only installed for a mod you are removing; nothing else needs it';
    default:
      return '';
  }
}

const GROUP_ORDER = [
  ['asked', 'You asked for', (it) => it.reason === 'requested' && it.action !== 'remove'],
  ['asked-remove', 'You asked to remove', (it) => it.reason === 'requested' && it.action === 'remove'],
  ['depends', 'Also needed', (it) => it.reason === 'depends'],
  ['recommends', 'Recommended extras', (it) => it.reason === 'recommends'],
  ['suggests', 'Suggested extras', (it) => it.reason === 'suggests'],
  ['unneeded', 'No longer needed', (it) => it.reason === 'unneeded'],
  ['dependent', 'Would stop working', (it) => it.reason === 'dependent'],
  ['conflict', 'In the way', (it) => it.reason === 'conflict'],
];

function closeSaves() {
  $('saves').hidden = true;
  $('saves').replaceChildren();
}

function openReview(title, request) {
  closeSaves();
  closeReview();
  const req = JSON.parse(JSON.stringify(request));
  req.optional = req.optional || {};
  req.choices = req.choices || {};
  S.review = { title, request: req, plan: null, jobId: null, inTheWay: false, timer: null, seq: 0, applying: false };
  const d = $('review');
  d.hidden = false;
  d.replaceChildren(
    reviewHead(title),
    h('div', { class: 'drawer-body' }, h('p', { class: 'working' }, 'Working out what this needs.')),
    h('footer', { class: 'drawer-foot' }),
  );
  d.querySelector('.drawer-head button').focus();
  replan();
}

function reviewHead(title) {
  return h('header', { class: 'drawer-head' }, h('h2', null, title), button('Close', closeReview, 'btn small ghost'));
}

function closeReview() {
  const r = S.review;
  if (r && r.timer) clearTimeout(r.timer);
  S.review = null;
  $('review').hidden = true;
  $('review').replaceChildren();
}

async function replan() {
  const r = S.review;
  if (!r) return;
  const seq = ++r.seq;
  r.plan = null;
  const btn = $('review').querySelector('.apply-btn');
  if (btn) btn.disabled = true;
  let plan;
  try {
    plan = await api('plan', r.request);
  } catch (e) {
    if (S.review === r) closeReview();
    fail(e);
    return;
  }
  if (S.review !== r || seq !== r.seq) return;
  r.plan = plan;
  drawPlan();
}

function schedulePlan() {
  const r = S.review;
  if (!r) return;
  if (r.timer) clearTimeout(r.timer);
  const btn = $('review').querySelector('.apply-btn');
  if (btn) btn.disabled = true;
  r.timer = setTimeout(() => {
    r.timer = null;
    replan();
  }, REPLAN_MS);
}

function drawPlan() {
  const r = S.review;
  const plan = r.plan;
  const body = [];
  for (const p of plan.problems || []) body.push(h('p', { class: 'note bad' }, p));
  for (const w of plan.warnings || []) body.push(h('p', { class: 'note warn' }, w));
  const items = plan.items || [];
  const chosenOf = new Map();
  for (const c of plan.choices || []) chosenOf.set(c.chosen, c);
  for (const [key, title, pass] of GROUP_ORDER) {
    const group = items.filter(pass);
    if (!group.length) continue;
    body.push(h('section', { class: 'plan-group', 'data-group': key }, h('h3', null, title), group.map((it) => planItem(it, chosenOf.get(it.id)))));
  }
  if (!items.length && !(plan.problems || []).length) body.push(h('p', { class: 'nothing' }, 'Nothing needs to change.'));

  const d = $('review');
  d.replaceChildren(reviewHead(r.title), h('div', { class: 'drawer-body' }, body), planFooter());
}

// A padlock drawn inline: emoji need a font the system may lack.
function lockMark() {
  const span = h('span', { class: 'lock', title: 'Part of the change', role: 'img', 'aria-label': 'Part of the change' });
  span.innerHTML =
    '<svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true"><path fill="currentColor" d="M4.5 7V5a3.5 3.5 0 0 1 7 0v2h.5a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V8a1 1 0 0 1 1-1h.5zm1.5 0h4V5a2 2 0 0 0-4 0v2z"/></svg>';
  return span;
}

function planItem(it, choice) {
  const r = S.review;
  const mark = it.optional
    ? h('input', {
        type: 'checkbox',
        checked: !!it.selected,
        'aria-label': (it.selected ? 'Untick ' : 'Tick ') + it.name,
        onchange: (e) => {
          r.request.optional[it.id] = e.target.checked;
          e.target.closest('.plan-item').classList.toggle('dim', !e.target.checked);
          schedulePlan();
        },
      })
    : lockMark();
  const reason = reasonText(it);
  let chooser = null;
  if (choice) {
    const sel = h(
      'select',
      {
        'aria-label': 'Choose what provides ' + choice.label,
        onchange: (e) => {
          r.request.choices[choice.key] = e.target.value;
          schedulePlan();
        },
      },
      choice.candidates.map((c) => h('option', { value: c.id, selected: c.id === choice.chosen }, c.name + ' (' + count(c.downloads) + ' downloads)')),
    );
    chooser = h('div', { class: 'choice' }, sel, h('p', { class: 'choice-help' }, choice.help || 'Several mods can provide ' + choice.label + '. Pick one.'));
  }
  let right = '';
  if (it.action !== 'remove') right = it.cached ? 'downloaded' : size(it.size);
  return h(
    'div',
    { class: 'plan-item' + (it.selected ? '' : ' dim'), 'data-id': it.id },
    h('label', { class: 'plan-mark' }, mark),
    h(
      'div',
      { class: 'plan-main' },
      h('div', { class: 'plan-title' }, h('span', { class: 'plan-name' }, it.name), ' ', h('span', { class: 'plan-action' }, actionText(it))),
      reason ? h('div', { class: 'plan-reason' }, reason) : null,
      it.note ? h('div', { class: 'plan-note' }, it.note) : null,
      chooser,
    ),
    h('div', { class: 'plan-size' }, right),
  );
}

function applyLabel(plan) {
  const sel = (plan.items || []).filter((it) => it.selected);
  const inst = sel.filter((it) => it.action !== 'remove');
  const rem = sel.filter((it) => it.action === 'remove');
  const mods = (n) => n + ' ' + (n === 1 ? 'mod' : 'mods');
  if (inst.length && !rem.length) return (inst.every((it) => it.action === 'upgrade') ? 'Update ' : 'Install ') + mods(inst.length);
  if (rem.length && !inst.length) return 'Remove ' + mods(rem.length);
  if (sel.length) return 'Apply ' + sel.length + ' ' + (sel.length === 1 ? 'change' : 'changes');
  return 'Nothing to do';
}

function overwriteTick() {
  const r = S.review;
  return h(
    'label',
    { class: 'overwrite' },
    h('input', { type: 'checkbox', checked: !!r.request.overwrite, onchange: (e) => { r.request.overwrite = e.target.checked; } }),
    ' Replace existing files (originals go to Vexlar/backup inside the game folder)',
  );
}

function planFooter() {
  const r = S.review;
  const plan = r.plan;
  const kids = [];
  if ('overwrite' in r.request || r.inTheWay) kids.push(overwriteTick());
  const sel = (plan.items || []).filter((it) => it.selected);
  let summary = '';
  if (plan.download_bytes > 0) summary = 'Download ' + size(plan.download_bytes);
  else if (sel.some((it) => it.action !== 'remove')) summary = 'Nothing new to download';
  kids.push(
    h(
      'div',
      { class: 'foot-row' },
      h('span', { class: 'foot-summary' }, summary),
      button(applyLabel(plan), startApply, 'btn primary apply-btn', { disabled: !plan.ready }),
    ),
  );
  return h('footer', { class: 'drawer-foot' }, kids);
}

// Which stage a log line of the apply job names, if any.
function stageOf(line, stages) {
  for (const prefix of ['Installing ', 'Removing ']) {
    if (!line.startsWith(prefix)) continue;
    const rest = line.slice(prefix.length);
    for (let i = stages.length - 1; i >= 0; i--) {
      const name = stages[i].name;
      if (!rest.startsWith(name)) continue;
      const after = rest.slice(name.length);
      if (/^( \S+)?( \(| before )/.test(after) || /^ \S+$/.test(after)) return i;
    }
  }
  return -1;
}

async function startApply() {
  const r = S.review;
  if (!r || !r.plan) return;
  const stages = (r.plan.items || []).filter((it) => it.selected).map((it) => ({ name: it.name, text: actionText(it) }));
  r.stages = stages;
  r.applying = true;
  const d = $('review');
  const stageEls = stages.map((s) => h('li', { class: 'stage' }, h('span', { class: 'stage-dot', 'aria-hidden': 'true' }), h('span', { class: 'stage-name' }, s.name), ' ', h('span', { class: 'stage-action' }, s.text)));
  const bar = h('div', { class: 'progress' }, h('div', { class: 'progress-fill' }));
  bar.firstElementChild.style.width = '3%';
  const log = h('pre', { class: 'log', 'aria-live': 'polite' });
  const status = h('span', { class: 'foot-status' }, 'Starting');
  d.replaceChildren(
    reviewHead(r.title),
    h('div', { class: 'drawer-body' }, h('ol', { class: 'stages' }, stageEls), bar, log),
    h('footer', { class: 'drawer-foot' }, h('div', { class: 'foot-row' }, status)),
  );
  let job;
  try {
    job = await api('apply', r.request);
  } catch (e) {
    r.applying = false;
    fail(e);
    if (S.review === r) drawPlan();
    return;
  }
  r.jobId = job.id;
  const show = (j) => {
    if (S.review !== r) return;
    bar.firstElementChild.style.width = Math.max(3, (j.progress || 0) * 100) + '%';
    const lines = j.log || [];
    log.replaceChildren(...lines.map((l) => l + '\n'), j.error ? h('span', { class: 'log-error' }, j.error) : null);
    log.scrollTop = log.scrollHeight;
    status.textContent = lines.length ? lines[lines.length - 1] : j.title;
    const downloading = downloadStatus(j.download);
    if (downloading) status.textContent += ' — ' + downloading;
    let active = -1;
    const done = new Set();
    for (const l of lines) {
      const at = stageOf(l, stages);
      if (at < 0) continue;
      if (active >= 0) done.add(active);
      active = at;
    }
    done.delete(active);
    stageEls.forEach((el, i) => {
      el.classList.toggle('done', done.has(i));
      el.classList.toggle('active', i === active && j.status === 'running');
    });
    r.active = active;
  };
  let end;
  try {
    end = await pollJob(job.id, show);
  } catch (e) {
    fail(e);
    return;
  }
  if (S.review === r) finishApply(r, end, stageEls);
  await reload().catch(fail);
}

// The downloads of a running apply, over all its transfers:
// "12.3 MB of 40.0 MB, 3 of 16 archives".
function downloadStatus(d) {
  if (!d) return '';
  const done = size(d.done) || '0 B';
  const bytes = d.total ? done + ' of ' + size(d.total) : done;
  return d.files > 1 ? bytes + ', ' + (d.files_done || 0) + ' of ' + plural(d.files, 'archive') : bytes;
}

function finishApply(r, job, stageEls) {
  const foot = $('review').querySelector('.drawer-foot');
  if (job.status === 'done') {
    stageEls.forEach((el) => {
      el.classList.remove('active');
      el.classList.add('done');
    });
    const st = S.state;
    foot.replaceChildren(
      h(
        'div',
        { class: 'foot-row' },
        h('span', { class: 'foot-status ok' }, 'Done'),
        button('Close', closeReview, 'btn'),
        st && st.current && st.current.can_launch ? button('Launch KSP', launch, 'btn primary') : null,
      ),
    );
    toast(r.title + ': done.');
    S.ticked.clear();
    renderList();
    return;
  }
  if (r.active >= 0 && stageEls[r.active]) {
    stageEls[r.active].classList.remove('active');
    stageEls[r.active].classList.add('failed');
  }
  const inTheWay = !!(job.need_overwrite && job.need_overwrite.length);
  if (inTheWay) {
    r.inTheWay = true;
    r.request.overwrite = true;
  }
  foot.replaceChildren(
    h('p', { class: 'foot-title bad' }, inTheWay ? 'Files are in the way' : 'Stopped'),
    h('p', { class: 'foot-error' }, job.error || ''),
    inTheWay ? overwriteTick() : null,
    h(
      'div',
      { class: 'foot-row' },
      button('Back', () => {
        r.applying = false;
        replan();
      }, 'btn'),
      button(inTheWay ? 'Replace and continue' : 'Try again', startApply, 'btn primary'),
    ),
  );
}

async function launch() {
  try {
    await api('launch', {});
    toast('Launching KSP.');
  } catch (e) {
    fail(e);
  }
}

// ---------- game folders ----------

function showWelcome(show) {
  const w = $('welcome');
  const was = !w.hidden;
  w.hidden = !show;
  if (!show) return;
  const found = (S.state && S.state.detected) || [];
  $('welcome-found').replaceChildren(
    ...(found.length
      ? found.map((p) => h('button', { type: 'button', class: 'found', onclick: () => addFolder(p) }, h('strong', null, 'Use this install'), h('span', { class: 'path' }, p)))
      : [h('p', { class: 'muted' }, 'No Steam install was found automatically.')]),
  );
  if (!was) $('welcome-path').focus();
}

async function addFolder(path) {
  try {
    await api('instance/add', { path });
    closeDetail();
    await reload();
    const cur = S.state && S.state.current;
    if (cur) toast('Managing ' + cur.name + ' (KSP ' + cur.version + ').');
  } catch (e) {
    fail(e);
  }
}

async function pickAndAdd() {
  closeMenu();
  let res;
  try {
    res = await api('instance/pick', {});
  } catch (e) {
    fail(e);
    return;
  }
  if (res && res.path) await addFolder(res.path);
}

function openMenu() {
  const m = $('menu');
  if (!m.hidden) {
    closeMenu();
    return;
  }
  const st = S.state || {};
  const cur = st.current;
  const items = (st.instances || []).map((inst) =>
    h(
      'button',
      {
        type: 'button',
        role: 'menuitem',
        class: 'menu-item folder' + (cur && cur.path === inst.path ? ' current' : ''),
        onclick: async () => {
          closeMenu();
          try {
            await api('instance/select', { path: inst.path });
            closeDetail();
            await reload();
          } catch (e) {
            fail(e);
          }
        },
      },
      h('span', { class: 'menu-name' }, inst.name, cur && cur.path === inst.path ? h('span', { class: 'pill ok small' }, 'current') : null),
      h('span', { class: 'path' }, inst.path),
    ),
  );
  const item = (label, fn) => h('button', { type: 'button', role: 'menuitem', class: 'menu-item', onclick: () => { closeMenu(); fn(); } }, label);
  items.push(h('hr'));
  items.push(item('Add another game folder', pickAndAdd));
  items.push(item('Type a folder path', typePath));
  if (cur) {
    items.push(
      item('Stop managing ' + cur.name, async () => {
        try {
          await api('instance/remove', { path: cur.path });
          closeDetail();
          await reload();
        } catch (e) {
          fail(e);
        }
      }),
      h('hr'),
      item('Open game folder', () => api('open', { what: 'game' }).catch(fail)),
      item('Open GameData', () => api('open', { what: 'gamedata' }).catch(fail)),
      item('Export installed mods to a file', exportInstalled),
      item('Import a mod list file and install it', () => chooseFile('menu')),
      item('Saved modpacks', openSaves),
    );
  }
  m.replaceChildren(...items);
  const b = $('folder-btn').getBoundingClientRect();
  m.style.left = Math.max(8, b.left) + 'px';
  m.style.top = b.bottom + 6 + 'px';
  m.hidden = false;
  $('folder-btn').setAttribute('aria-expanded', 'true');
  const first = m.querySelector('.menu-item');
  if (first) first.focus();
}

function closeMenu() {
  $('menu').hidden = true;
  $('folder-btn').setAttribute('aria-expanded', 'false');
}

function typePath() {
  const input = h('input', { type: 'text', class: 'wide', 'aria-label': 'Folder path', autocomplete: 'off', spellcheck: 'false' });
  const add = () => {
    const p = input.value.trim();
    closeModal();
    if (p) addFolder(p);
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') add();
  });
  openModal('Add a game folder', [h('p', null, 'Paste the full path of your Kerbal Space Program folder:'), input], [button('Cancel', closeModal), button('Add', add, 'btn primary')]);
  input.focus();
}

// ---------- files ----------

function saveFile(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = h('a', { href: url, download: name, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function exportInstalled() {
  let pack;
  try {
    pack = await api('modpack/export');
  } catch (e) {
    fail(e);
    return;
  }
  const n = (pack.depends || []).length;
  if (!n) {
    toast('Nothing to export: no mods are installed by Vexlar in this game folder.', true);
    return;
  }
  const base = ((S.state.current && S.state.current.name) || '').replace(/[^A-Za-z0-9_.-]+/g, '_') || 'ksp';
  const file = base + '-mods.ckan';
  saveFile(file, JSON.stringify(pack, null, 2));
  toast('Exported ' + plural(n, 'mod') + ' to ' + file + '.');
}

function chooseFile(from) {
  S.importFrom = from;
  const input = $('file-input');
  input.value = '';
  input.click();
}

async function fileChosen() {
  const file = $('file-input').files[0];
  if (!file) return;
  let text;
  try {
    text = await file.text();
  } catch (e) {
    fail(e);
    return;
  }
  try {
    if (S.importFrom === 'saves') {
      const save = await api('saves/import', { text, name: '' });
      toast('Added ' + save.name + ' to your saves.');
      await openSaves();
      return;
    }
    const res = await api('modpack/import', { text });
    if (!(res.request && res.request.install && res.request.install.length)) {
      toast('Everything in that file is already installed.');
      return;
    }
    openReview('Install ' + (res.name || file.name), res.request);
  } catch (e) {
    fail(e);
  }
}

// ---------- saves sheet ----------

async function openSaves() {
  closeMenu();
  const st = S.state;
  if (!st || !st.current) {
    toast('Pick a game folder first.', true);
    return;
  }
  closeReview();
  const d = $('saves');
  const wasOpen = !d.hidden;
  d.hidden = false;
  if (!wasOpen) d.replaceChildren(savesHead(), h('div', { class: 'drawer-body' }, h('p', { class: 'working' }, 'Loading.')));
  let saves, sets;
  try {
    [saves, sets] = await Promise.all([api('saves'), api('presets')]);
  } catch (e) {
    fail(e);
    if (!wasOpen) closeSaves();
    return;
  }
  if (d.hidden) return;
  drawSaves(saves || [], sets || []);
}

function savesHead() {
  return h('header', { class: 'drawer-head' }, h('h2', null, 'Mod sets and saves'), button('Close', closeSaves, 'btn small ghost'));
}

function namesLine(p) {
  const names = p.names && p.names.length ? p.names : p.mods || [];
  const n = (p.mods || names).length;
  let text = plural(n, 'mod') + ': ' + names.slice(0, 5).join(', ');
  if (names.length > 5) text += ' and ' + (names.length - 5) + ' more';
  return text;
}

function drawSaves(saves, sets) {
  const st = S.state;
  const installed = (st.counts && st.counts.installed) || 0;
  const setCards = sets.map((p) =>
    h(
      'div',
      { class: 'card', 'data-set': p.id },
      h('div', { class: 'card-head' }, h('strong', null, p.name), h('span', { class: 'pill set' }, p.category)),
      h('p', { class: 'card-text' }, p.abstract),
      h('p', { class: 'card-mods muted' }, namesLine(p)),
      h('div', { class: 'card-actions' }, button('Install', () => installSet(p), 'btn small primary')),
    ),
  );
  const nameInput = h('input', { type: 'text', maxlength: '60', placeholder: 'Name this setup, like Career 1.12', 'aria-label': 'Save name' });
  const allTick = h('input', { type: 'checkbox' });
  const create = async () => {
    try {
      const save = await api('saves/create', { name: nameInput.value.trim(), all: allTick.checked });
      toast('Saved ' + plural(save.mods, 'mod') + ' as ' + save.name);
      await openSaves();
    } catch (e) {
      fail(e);
    }
  };
  nameInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && installed) create();
  });
  const saveRows = saves.map((s) => {
    let meta = plural(s.mods, 'mod');
    if (s.ksp_version) meta += ' for KSP ' + s.ksp_version;
    if (s.saved_at) meta += ', saved ' + date(s.saved_at);
    return h(
      'div',
      { class: 'card save', 'data-save': s.id },
      h('div', { class: 'card-head' }, h('strong', null, s.name)),
      h('p', { class: 'muted' }, meta),
      h(
        'div',
        { class: 'card-actions' },
        button('Install', () => installSave(s), 'btn small primary'),
        button('Export', () => exportSave(s), 'btn small'),
        button('Delete', () => deleteSave(s), 'btn small danger'),
      ),
    );
  });
  const empty = installed
    ? 'No saves yet. Save the mods you have now to come back to this setup later, or to move it to another game folder.'
    : 'Install some mods first, then save them here as a set you can come back to.';
  $('saves').replaceChildren(
    savesHead(),
    h(
      'div',
      { class: 'drawer-body' },
      h('h3', null, 'Recommended sets'),
      h('p', { class: 'muted' }, 'Hand-picked mods that suit your game version. Each one opens the normal review first, so you see everything before it installs.'),
      setCards,
      h('h3', null, 'Your saves'),
      h('div', { class: 'save-form' }, nameInput, button('Save current mods', create, 'btn primary', { disabled: !installed })),
      h('label', { class: 'tick-line' }, allTick, ' Pin the dependencies too (otherwise they come back on their own)'),
      saveRows.length ? saveRows : h('p', { class: 'muted empty-saves' }, empty),
      h(
        'p',
        { class: 'muted small-print' },
        'Saves are CKAN modpack files, so you can share them or use them with other tools. ',
        h('a', { href: '#', class: 'link', onclick: (e) => { e.preventDefault(); chooseFile('saves'); } }, 'Add one from a file'),
      ),
    ),
  );
}

const installs = (req) => !!(req && req.install && req.install.length);

async function installSet(p) {
  try {
    const res = await api('presets/plan', { id: p.id });
    if (!installs(res.request)) {
      toast('Everything in the ' + p.name + ' set is already installed.');
      return;
    }
    closeSaves();
    openReview('Install the ' + (res.name || p.name) + ' set', res.request);
  } catch (e) {
    fail(e);
  }
}

async function installSave(s) {
  try {
    const res = await api('saves/plan', { id: s.id });
    if (!installs(res.request)) {
      toast('Everything in ' + s.name + ' is already installed.');
      return;
    }
    closeSaves();
    openReview('Install ' + (res.name || s.name), res.request);
  } catch (e) {
    fail(e);
  }
}

async function exportSave(s) {
  try {
    const pack = await api('saves/get?id=' + encodeURIComponent(s.id));
    const file = s.id + '.ckan';
    saveFile(file, JSON.stringify(pack, null, 2));
    toast('Exported ' + s.name + ' as ' + file);
  } catch (e) {
    fail(e);
  }
}

async function deleteSave(s) {
  if (!window.confirm('Delete the save "' + s.name + '"? Your installed mods stay as they are.')) return;
  try {
    await api('saves/delete', { id: s.id });
    await openSaves();
  } catch (e) {
    fail(e);
  }
}

// ---------- modal and settings ----------

let modalReturn = null;

function openModal(title, body, foot) {
  const back = $('modal');
  modalReturn = document.activeElement;
  back.firstElementChild.replaceChildren(
    h('header', { class: 'modal-head' }, h('h2', { id: 'modal-title' }, title), button('Close', closeModal, 'btn small ghost')),
    h('div', { class: 'modal-body' }, body),
    h('footer', { class: 'modal-foot' }, foot),
  );
  back.hidden = false;
}

function closeModal() {
  $('modal').hidden = true;
  $('modal').firstElementChild.replaceChildren();
  if (modalReturn && modalReturn.isConnected) modalReturn.focus();
  modalReturn = null;
}

function openSettings() {
  closeMenu();
  const st = S.state;
  if (!st) return;
  const cur = st.current;
  const set = st.settings || {};
  const body = [];
  let samePatch = null;
  const versionTicks = [];
  if (cur) {
    const mm = cur.version.split('.').slice(0, 2).join('.');
    samePatch = h('input', { type: 'checkbox', checked: !!set.same_patch });
    const known = (set.known_versions || []).filter((v) => v.split('.').slice(0, 2).join('.') !== mm);
    const extra = new Set(set.compat_versions || []);
    body.push(
      h(
        'section',
        { class: 'settings-section' },
        h('h3', null, 'Game versions'),
        h('p', null, 'Your game is KSP ' + cur.version + (cur.version_source ? ' (read from ' + cur.version_source + ')' : '') + '. Mods count as compatible when they are made for a ticked version.'),
        h('label', { class: 'tick-line' }, samePatch, ' Count every ' + mm + '.x release as compatible (recommended)'),
        h('p', { class: 'muted' }, 'Also show mods made for these versions. Most mods for recent versions still work; some will not.'),
        h(
          'div',
          { class: 'version-grid' },
          known.map((v) => {
            const t = h('input', { type: 'checkbox', checked: extra.has(v), value: v });
            versionTicks.push(t);
            return h('label', { class: 'tick-line' }, t, ' ' + v);
          }),
        ),
      ),
    );
  }
  const repos = h('textarea', { rows: '4', spellcheck: 'false', 'aria-label': 'Mod source addresses' });
  repos.value = (set.repos || []).join('\n');
  const addBtns = h('div', { class: 'repo-adds' });
  const drawAdds = () => {
    const have = new Set(repos.value.split('\n').map((l) => l.trim()).filter(Boolean));
    addBtns.replaceChildren(
      ...(set.known_repos || [])
        .filter((k) => !have.has(k.uri))
        .map((k) =>
          button('Add ' + k.name, () => {
            repos.value = repos.value.replace(/\s*$/, '') + (repos.value.trim() ? '\n' : '') + k.uri;
            drawAdds();
          }, 'btn small', { title: k.note || '' }),
        ),
    );
  };
  drawAdds();
  body.push(
    h('section', { class: 'settings-section' }, h('h3', null, 'Mod sources'), h('p', { class: 'muted' }, "One address per line. The main index is CKAN's public KSP 1 repository."), repos, addBtns),
  );
  const cache = st.cache || { bytes: 0, files: 0 };
  body.push(
    h(
      'section',
      { class: 'settings-section' },
      h('h3', null, 'Downloads'),
      h('p', null, cache.files ? size(cache.bytes) + ' in ' + plural(cache.files, 'file') + ' kept so reinstalls are instant.' : 'No downloads kept yet.'),
      h(
        'div',
        { class: 'row-buttons' },
        button('Delete downloads', async () => {
          try {
            await api('cache/clear', {});
            toast('Downloads deleted.');
            closeModal();
            await loadState();
          } catch (e) {
            fail(e);
          }
        }, 'btn danger', { disabled: !cache.files }),
        button('Open folder', () => api('open', { what: 'cache' }).catch(fail)),
      ),
    ),
  );
  const idx = st.index || {};
  let about = 'Vexlar reads the public CKAN mod index';
  if (idx.loaded) about += ' (' + count(idx.mods) + ' mods' + (idx.fetched_at ? ', updated ' + date(idx.fetched_at) : '') + ')';
  about += ' and keeps its own record at Vexlar/registry.json inside the game folder.';
  if (cur && cur.imported_ckan) about += ' Your CKAN install list was imported.';
  body.push(h('section', { class: 'settings-section' }, h('h3', null, 'About'), h('p', { class: 'muted' }, about)));

  const save = async () => {
    const payload = { repos: repos.value.split('\n').map((l) => l.trim()).filter(Boolean) };
    if (cur) {
      payload.same_patch = samePatch.checked;
      payload.compat_versions = versionTicks.filter((t) => t.checked).map((t) => t.value);
    }
    let res;
    try {
      res = await api('settings', payload);
    } catch (e) {
      fail(e);
      return;
    }
    closeModal();
    if (res.repos_changed) startRefresh();
    try {
      await reload();
    } catch (e) {
      fail(e);
    }
    toast('Settings saved.');
  };
  openModal('Settings', body, [button('Cancel', closeModal), button('Save', save, 'btn primary')]);
  const first = $('modal').querySelector('.modal-body input, .modal-body textarea');
  if (first) first.focus();
}

// ---------- wiring ----------

function typing(el) {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable || (tag === 'INPUT' && !['checkbox', 'radio', 'button', 'submit'].includes(el.type));
}

function onKey(e) {
  if (e.key === '/' && !typing(document.activeElement) && !e.ctrlKey && !e.metaKey && !e.altKey) {
    e.preventDefault();
    const s = $('search');
    s.focus();
    s.select();
    return;
  }
  if (e.key !== 'Escape') return;
  if (!$('menu').hidden) {
    closeMenu();
    $('folder-btn').focus();
  } else if (!$('modal').hidden) {
    closeModal();
  } else if (!$('saves').hidden) {
    closeSaves();
  } else if (S.review) {
    if (!S.review.jobId && !S.review.applying) closeReview();
  } else if (S.selected && window.matchMedia('(max-width: 899px)').matches) {
    closeDetail();
  } else {
    return;
  }
  e.preventDefault();
}

function wire() {
  $('brand').addEventListener('click', (e) => {
    e.preventDefault();
    $('search').value = '';
    S.search = '';
    setFilter('compatible');
  });
  $('search').addEventListener('input', (e) => {
    S.search = e.target.value;
    S.shown = PAGE;
    renderList();
  });
  $('sort').addEventListener('change', (e) => {
    S.sort = e.target.value;
    renderList();
  });
  for (const b of $('group-switch').children) {
    b.addEventListener('click', () => {
      S.groupMode = b.dataset.mode;
      S.shown = PAGE;
      renderRail();
      renderList();
    });
  }
  $('update-all').addEventListener('click', () => openReview('Update all mods', { upgrade: ['*'] }));
  $('refresh-btn').addEventListener('click', startRefresh);
  $('saves-btn').addEventListener('click', openSaves);
  $('settings-btn').addEventListener('click', openSettings);
  $('launch-btn').addEventListener('click', launch);
  $('folder-btn').addEventListener('click', (e) => {
    e.stopPropagation();
    openMenu();
  });
  document.addEventListener('click', (e) => {
    if (!$('menu').hidden && !$('menu').contains(e.target)) closeMenu();
  });
  $('modal').addEventListener('click', (e) => {
    if (e.target === $('modal')) closeModal();
  });
  $('welcome-choose').addEventListener('click', pickAndAdd);
  $('welcome-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const p = $('welcome-path').value.trim();
    if (p) addFolder(p);
  });
  $('file-input').addEventListener('change', fileChosen);
  document.addEventListener('keydown', onKey);
}

start();
