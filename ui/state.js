// What the page holds in memory between API answers; nothing outlives a load.

export const PAGE = 400;

export const S = {
  state: null, // the last state answer
  mods: [], // the last listing
  byId: new Map(),
  // Which folder, index and settings the listing was made for; the list is
  // stale (shown as loading, with no actions) while the state says otherwise.
  modsFor: null,
  filter: 'compatible',
  sort: 'downloads',
  searchSort: 'match', // the order while a search is active
  search: '',
  shown: PAGE,
  selected: null,
  focusId: null, // the row that holds the list's tab stop
  detail: null,
  review: null,
  ticked: new Set(),
  groupMode: 'compatible',
  view: [],
};

// What a listing depends on: the folder, the index it came from and the
// folder's compatibility settings.
export function listingKey(st) {
  if (!st || !st.current || !st.index.loaded) return '';
  const set = st.settings || {};
  return [st.current.path, st.index.fetched_at || '', (set.criteria || []).join(',')].join('\n');
}

export const ready = () => !!(S.state && S.state.current && S.state.index.loaded);

// The rows on screen belong to the folder and index the state names.
export const fresh = () => !ready() || S.modsFor === listingKey(S.state);
