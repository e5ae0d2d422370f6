// Files in and out of the page: a download made from text, text put on the
// clipboard, and the file picker, which remembers who opened it.
import { $, h } from './dom.js';

let importFrom = 'menu';

export function saveFile(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = h('a', { href: url, download: name, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// Puts text on the clipboard. Where the clipboard API is missing or refused,
// a selected text area and the copy command do it.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // the older way below
  }
  const area = h('textarea', { readonly: true, class: 'offscreen' });
  area.value = text;
  document.body.append(area);
  area.select();
  const done = document.execCommand('copy');
  area.remove();
  if (!done) throw new Error('The browser did not let Vexlar use the clipboard.');
}

export function chooseFile(from) {
  importFrom = from;
  const input = $('file-input');
  input.value = '';
  input.click();
}

// Where the file picked goes: 'saves' (a save to keep), 'menu' (a mod
// list to install) or 'install' (a release or a mod list to install).
export const chosenFor = () => importFrom;
