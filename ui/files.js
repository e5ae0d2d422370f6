// Files in and out of the page: a download made from text, and the file
// picker, which remembers who opened it.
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

export function chooseFile(from) {
  importFrom = from;
  const input = $('file-input');
  input.value = '';
  input.click();
}

// Where the file picked goes: 'saves' (a save to keep), 'menu' (a mod
// list to install) or 'install' (a release or a mod list to install).
export const chosenFor = () => importFrom;
