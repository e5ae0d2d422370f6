// Loading the state and the mod list, and the banner of the index download.
import { api, pollJob } from './api.js';
import { $, count, date } from './dom.js';
import { S, ready, listingKey, fresh } from './state.js';
import { prepare } from './search.js';
import { toast, fail } from './toasts.js';
import { renderRail, renderList } from './list.js';
import { selectMod } from './detail.js';
import { showWelcome } from './folders.js';
import { followRunning } from './jobs.js';
import { takeFirst } from './early.js';

// The index job being watched, and a failure or warning that stays in the
// banner until the next try.
let indexJob = null;
let indexNote = null;
let loads = 0;
// The damaged registry entries already told on this page.
const toldDamaged = new Set();

export async function reload() {
  // The listing needs nothing of the state: it is asked for at once (on the
  // first load, as the page started).
  const early = takeFirst();
  const rows = early ? early.mods : api('mods');
  rows.catch(() => {});
  await loadState(early && early.state);
  await loadMods(rows);
}

export async function loadState(asked = null) {
  const st = await (asked || api('state'));
  S.state = st;
  const cur = st.current;
  $('folder-name').textContent = cur ? cur.name : 'No game folder';
  $('folder-version').textContent = cur ? (cur.version === 'any' ? 'version unknown' : 'KSP ' + cur.version) : '';
  $('launch-btn').disabled = !(cur && cur.can_launch);
  showWelcome(!cur);
  // A change to this folder that was cut short and has been put right; the
  // server says so once.
  if (st.recovered) toast(st.recovered);
  // Registry entries Vexlar leaves alone: the state names them every time,
  // the page once.
  for (const d of (cur && cur.damaged) || []) {
    if (toldDamaged.has(d)) continue;
    toldDamaged.add(d);
    toast(d, true);
  }

  const running = (st.jobs || []).find((j) => j.status === 'running' && /index/i.test(j.title || ''));
  if (running) {
    watchIndexJob(running.id);
  } else if (!indexJob && !indexNote) {
    if (!st.index.loaded) {
      banner({
        title: st.index.error || 'The mod index has not been downloaded yet.',
        button: 'Download it now',
        onclick: startRefresh,
        kind: st.index.error ? 'error' : '',
      });
    } else {
      banner(null);
    }
  }
  followRunning(st.jobs);
  $('search').placeholder = cur && st.index.loaded ? 'Search ' + count(st.counts.compatible) + ' mods for KSP ' + cur.version : 'Search mods';
  // Rows of another folder or index are not shown while the right ones load.
  if (!fresh()) {
    renderRail();
    renderList();
  }
}

// Draws the listing, asked for now or already on its way.
async function loadMods(asked = null) {
  const load = ++loads;
  const key = listingKey(S.state);
  const rows = ready() ? await (asked || api('mods')) : [];
  // A newer load is on its way, with rows for a newer state.
  if (load !== loads) return;
  S.mods = rows;
  S.modsFor = key;
  S.byId = new Map();
  for (const m of rows) S.byId.set(m.id, prepare(m));
  for (const id of [...S.ticked]) if (!S.byId.has(id)) S.ticked.delete(id);
  renderRail();
  renderList();
  if (S.selected) await selectMod(S.selected, false);
}

function banner(opts) {
  const b = $('banner');
  if (!opts) {
    b.hidden = true;
    return;
  }
  b.hidden = false;
  b.classList.toggle('error', opts.kind === 'error');
  b.classList.toggle('warn', opts.kind === 'warn');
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

export async function startRefresh() {
  try {
    const job = await api('refresh', {});
    watchIndexJob(job.id, job);
  } catch (e) {
    fail(e);
  }
}

// A refresh that could not download keeps the copy it had and says so in
// its log ("Warning: could not download ... Using the previous copy.").
const WARNING = /^Warning: (.*?)\.? Using the previous copy\.$/;

function watchIndexJob(id, first) {
  if (indexJob === id) return;
  indexJob = id;
  indexNote = null;
  const show = (job) => {
    const log = job.log || [];
    banner({ title: 'Downloading the mod index', detail: log.length ? log[log.length - 1] : job.title, progress: job.progress || 0 });
  };
  show(first || { title: '', progress: 0, log: [] });
  pollJob(id, show)
    .then(async (job) => {
      if (indexJob !== id) return;
      indexJob = null;
      if (job.status === 'failed') {
        indexNote = job.error || 'The index download failed.';
        banner({ title: indexNote, button: 'Try again', onclick: startRefresh, kind: 'error' });
        return;
      }
      const warned = (job.log || []).map((l) => WARNING.exec(l)).find(Boolean);
      if (!warned) {
        banner(null);
        toast('Mod index is up to date.');
        await reload();
        return;
      }
      indexNote = warned[1];
      await reload();
      const at = S.state && S.state.index.fetched_at;
      banner({
        title: "The mod index couldn't be updated.",
        detail: warned[1].replace(/^./, (c) => c.toUpperCase()) + '. ' + (at ? 'Using the copy from ' + date(at) + '.' : 'Using the copy it had.'),
        button: 'Try again',
        onclick: startRefresh,
        kind: 'warn',
      });
    })
    .catch((e) => {
      if (indexJob === id) indexJob = null;
      fail(e);
    });
}
