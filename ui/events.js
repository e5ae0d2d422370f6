// News of the data: load.js says what changed, and the views app.js
// subscribed draw it. Listeners run at once, in the order they were added;
// the promise waits for those that answer with one.

const listeners = new Map();

export function on(name, fn) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(fn);
}

export function emit(name, ...args) {
  return Promise.all((listeners.get(name) || []).map((fn) => fn(...args)));
}
