// The page's first two questions, asked as soon as the page starts: this
// module is loaded on its own, ahead of the others, and the mod listing
// (the slowest answer) is on its way while they load.
import { api } from './api.js';

let first = { state: api('state'), mods: api('mods') };
first.state.catch(() => {});
first.mods.catch(() => {});

// The answers asked for at the start, for the first load only.
export function takeFirst() {
  const f = first;
  first = null;
  return f;
}
