// The pop-up menu under a button: the game folder menu, and the filters on
// narrow windows. Arrow keys, Home and End move between its items; Escape
// and a click outside close it.
import { $, fill } from './dom.js';

let owner = null;

export const menuOpen = () => !$('menu').hidden;

export function openMenu(anchor, items) {
  const m = $('menu');
  fill(m, items);
  const b = anchor.getBoundingClientRect();
  m.hidden = false;
  const width = m.offsetWidth;
  m.style.left = Math.max(8, Math.min(b.left, window.innerWidth - width - 8)) + 'px';
  m.style.top = b.bottom + 6 + 'px';
  owner = anchor;
  anchor.setAttribute('aria-expanded', 'true');
  const first = m.querySelector('[aria-checked="true"]') || m.querySelector('[role^="menuitem"]');
  if (first) first.focus();
}

export function closeMenu(returnFocus = false) {
  $('menu').hidden = true;
  if (owner) {
    owner.setAttribute('aria-expanded', 'false');
    if (returnFocus) owner.focus();
  }
  owner = null;
}

export const menuOwner = () => owner;

function onMenuKey(e) {
  const items = [...$('menu').querySelectorAll('[role^="menuitem"]')];
  if (!items.length) return;
  const at = items.indexOf(document.activeElement);
  let next = -1;
  if (e.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % items.length;
  else if (e.key === 'ArrowUp') next = at <= 0 ? items.length - 1 : at - 1;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = items.length - 1;
  else if (e.key === 'Tab') {
    closeMenu(true);
    e.preventDefault();
    return;
  } else return;
  e.preventDefault();
  items[next].focus();
}

export function wireMenu() {
  $('menu').addEventListener('keydown', onMenuKey);
  document.addEventListener('click', (e) => {
    if (menuOpen() && !$('menu').contains(e.target) && !(owner && owner.contains(e.target))) closeMenu();
  });
}
