// Short messages at the corner: success ones go after 6 seconds, errors
// after 12, a click takes one away. Two at most show at once; a newer one
// pushes out the oldest.
import { $, h } from './dom.js';

const MAX = 2;

export function toast(text, error = false) {
  const box = $('toasts');
  const el = h('div', { class: 'toast' + (error ? ' error' : ''), role: error ? 'alert' : 'status' }, text);
  el.addEventListener('click', () => el.remove());
  box.append(el);
  while (box.children.length > MAX) box.firstElementChild.remove();
  setTimeout(() => el.remove(), error ? 12000 : 6000);
}

export const fail = (e) => toast(e && e.message ? e.message : String(e), true);
