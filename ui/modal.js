// The modal dialog: the focus stays inside while it is open and goes back
// where it was when it closes.
import { $, h, fill, button } from './dom.js';

let returnTo = null;

export const modalOpen = () => !$('modal').hidden;
export const modalBox = () => $('modal').firstElementChild;

export function openModal(title, body, foot) {
  returnTo = modalOpen() ? returnTo : document.activeElement;
  fill(
    modalBox(),
    h('header', { class: 'modal-head' }, h('h2', { id: 'modal-title' }, title), button('Close', closeModal, 'btn small ghost')),
    h('div', { class: 'modal-body' }, body),
    h('footer', { class: 'modal-foot' }, foot),
  );
  $('modal').hidden = false;
}

export function closeModal() {
  $('modal').hidden = true;
  fill(modalBox());
  if (returnTo && returnTo.isConnected) returnTo.focus();
  returnTo = null;
}
