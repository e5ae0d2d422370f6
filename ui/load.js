// Loading the state and the mod list, and following the index download.
// Nothing here draws: what changed is announced (events.js) to the views
// app.js subscribed. "state" comes with the state, "listing" once the
// listing is in S (its promise waits for the views), and "index" with where
// the index download stands.
import { api, pollJob } from './api.js';
import { S, ready, listingKey } from './state.js';
import { prepare } from './search.js';
import { toast, fail } from './toasts.js';
import { emit } from './events.js';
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
  // A change to this folder that was cut short and has been put right; the
  // server says so once.
  if (st.recovered) toast(st.recovered);
  // Registry entries Vexlar leaves alone: the state names them every time,
  // the page once.
  for (const d of (st.current && st.current.damaged) || []) {
    if (toldDamaged.has(d)) continue;
    toldDamaged.add(d);
    toast(d, true);
  }

  const running = (st.jobs || []).find((j) => j.status === 'running' && /index/i.test(j.title || ''));
  if (running) {
    watchIndexJob(running.id);
  } else if (!indexJob && !indexNote) {
    emit('index', st.index.loaded ? { step: 'ready' } : { step: 'missing', error: st.index.error });
  }
  emit('state', st);
}

// Takes in the listing, asked for now or already on its way.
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
  await emit('listing');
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
  const show = (job) => emit('index', { step: 'downloading', job });
  show(first || { title: '', progress: 0, log: [] });
  pollJob(id, show)
    .then(async (job) => {
      if (indexJob !== id) return;
      indexJob = null;
      if (job.status === 'failed') {
        indexNote = job.error || 'The index download failed.';
        emit('index', { step: 'failed', error: indexNote });
        return;
      }
      const warned = (job.log || []).map((l) => WARNING.exec(l)).find(Boolean);
      if (!warned) {
        emit('index', { step: 'ready' });
        toast('Mod index is up to date.');
        await reload();
        return;
      }
      indexNote = warned[1];
      await reload();
      emit('index', { step: 'warned', warning: warned[1], at: S.state && S.state.index.fetched_at });
    })
    .catch((e) => {
      if (indexJob === id) indexJob = null;
      fail(e);
    });
}
