// The page's small building blocks: elements, the formats every part uses,
// and keeping the focus inside a modal.

export const $ = (id) => document.getElementById(id);

// Null, undefined and false among the children are left out, never written
// as text.
function kidsOf(kids) {
  const out = [];
  for (const kid of kids.flat(Infinity)) {
    if (kid == null || kid === false) continue;
    out.push(kid instanceof Node ? kid : String(kid));
  }
  return out;
}

// An element with properties and children. Styles are never given as an
// attribute: the page's content security policy refuses inline styles.
export function h(tag, props, ...kids) {
  const el = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v == null || v === false) continue;
      if (k === 'class') el.className = v;
      else if (k === 'text') el.textContent = v;
      else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
      else if (['checked', 'disabled', 'value', 'selected', 'hidden', 'tabIndex'].includes(k)) el[k] = v;
      else el.setAttribute(k, v === true ? '' : v);
    }
  }
  el.append(...kidsOf(kids));
  return el;
}

// Replaces an element's children by the rules of h.
export function fill(el, ...kids) {
  el.replaceChildren(...kidsOf(kids));
  return el;
}

export function button(label, onclick, cls = 'btn', extra = {}) {
  return h('button', { type: 'button', class: cls, onclick, ...extra }, label);
}

// A link that acts inside the page.
export function action(label, fn, cls = 'link') {
  return h('a', { href: '#', class: cls, onclick: (e) => { e.preventDefault(); fn(e); } }, label);
}

export const count = (n) => Number(n || 0).toLocaleString();
export const plural = (n, word) => count(n) + ' ' + word + (n === 1 ? '' : 's');
export const noEpoch = (v) => String(v || '').replace(/^\d+:/, '');

export function size(bytes) {
  const n = Number(bytes || 0);
  if (!n) return '';
  if (n < 1024) return n + ' B';
  if (n < 1048576) return Math.floor(n / 1024) + ' KB';
  if (n < 1073741824) return (n / 1048576).toFixed(1) + ' MB';
  return (n / 1073741824).toFixed(2) + ' GB';
}

export function date(text) {
  if (!text) return '';
  const d = new Date(text);
  if (isNaN(d)) return String(text);
  return d.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

export function byAuthors(authors) {
  const a = authors || [];
  if (a.length <= 2) return a.join(', ');
  return a.slice(0, 2).join(', ') + ' and others';
}

// A mod's state as a pill, in its row and in its details; null for a
// compatible mod that is not installed.
export function statusPill(m) {
  if (m.status === 'dlc') return h('span', { class: 'pill ok' }, 'DLC');
  if (m.status === 'detected') return h('span', { class: 'pill warn' }, 'Installed by hand');
  if (m.status === 'installed') return h('span', { class: 'pill ok' }, 'Installed ' + noEpoch(m.installed));
  if (!m.compatible) return h('span', { class: 'pill bad' }, m.range || '');
  return null;
}

// The marks of an installed mod beside its state: held at its version, and
// replaced by another mod.
export function markPills(m) {
  const out = [];
  if (m.held) out.push(h('span', { class: 'pill held', title: 'Held at ' + noEpoch(m.installed) + ': changes leave it as it is' }, 'Held'));
  if (m.replaced_by && m.status === 'installed') out.push(h('span', { class: 'pill warn replaced' }, 'Replaced'));
  return out;
}

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Tab and Shift+Tab wrap around inside the box while it is open.
export function keepFocusIn(box, e) {
  if (e.key !== 'Tab') return false;
  const stops = [...box.querySelectorAll(FOCUSABLE)].filter((el) => el.offsetParent !== null || el === document.activeElement);
  if (!stops.length) {
    e.preventDefault();
    return true;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  const inside = box.contains(document.activeElement);
  if (e.shiftKey && (!inside || document.activeElement === first)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
    e.preventDefault();
    first.focus();
  }
  return true;
}
