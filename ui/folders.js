// Game folders: the folder button and its menu, the welcome overlay, adding
// folders, and the mod list files that go in and out of a folder.
import { api } from './api.js';
import { $, h, fill, button, plural } from './dom.js';
import { S } from './state.js';
import { toast, fail } from './toasts.js';
import { openMenu, closeMenu, menuOwner } from './menu.js';
import { openModal, closeModal } from './modal.js';
import { saveFile, chooseFile, chosenFor } from './files.js';
import { reload } from './load.js';

// The other views' closeDetail, openSaves and reviewModpack, handed over by
// app.js.
let peers = null;

export function wireFolders(calls) {
  peers = calls;
}

// A new state: the folder button and the launch button name its folder;
// with none, the welcome overlay asks for one.
export function showFolder(st) {
  const cur = st.current;
  $('folder-name').textContent = cur ? cur.name : 'No game folder';
  $('folder-version').textContent = cur ? (cur.version === 'any' ? 'version unknown' : 'KSP ' + cur.version) : '';
  $('launch-btn').disabled = !(cur && cur.can_launch);
  showWelcome(!cur);
}

function showWelcome(show) {
  const w = $('welcome');
  const was = !w.hidden;
  w.hidden = !show;
  if (!show) return;
  const found = (S.state && S.state.detected) || [];
  fill(
    $('welcome-found'),
    found.length
      ? found.map((p) => h('button', { type: 'button', class: 'found', onclick: () => addFolder(p) }, h('strong', null, 'Use this install'), h('span', { class: 'path' }, p)))
      : h('p', { class: 'muted' }, 'No Steam install was found automatically.'),
  );
  if (!was) $('welcome-path').focus();
}

export async function addFolder(path) {
  try {
    await api('instance/add', { path });
    peers.closeDetail();
    await reload();
    const cur = S.state && S.state.current;
    if (cur) toast('Managing ' + cur.name + ' (KSP ' + cur.version + ').');
  } catch (e) {
    fail(e);
  }
}

export async function pickAndAdd() {
  closeMenu();
  let res;
  try {
    res = await api('instance/pick', {});
  } catch (e) {
    fail(e);
    return;
  }
  if (res && res.path) await addFolder(res.path);
}

async function change(endpoint, path) {
  try {
    await api(endpoint, { path });
    peers.closeDetail();
    await reload();
  } catch (e) {
    fail(e);
  }
}

export function toggleFolderMenu() {
  if (menuOwner() === $('folder-btn')) {
    closeMenu();
    return;
  }
  const st = S.state || {};
  const cur = st.current;
  const item = (label, fn, extra = {}) =>
    h('button', { type: 'button', role: 'menuitem', tabindex: '-1', class: 'menu-item', onclick: () => { closeMenu(); fn(); }, ...extra }, label);
  const items = (st.instances || []).map((inst) => {
    const here = !!cur && cur.path === inst.path;
    return item(
      [h('span', { class: 'menu-name' }, inst.name, here ? h('span', { class: 'pill ok small' }, 'current') : null), h('span', { class: 'path' }, inst.path)],
      () => change('instance/select', inst.path),
      { class: 'menu-item folder' + (here ? ' current' : '') },
    );
  });
  items.push(h('hr'), item('Add another game folder', pickAndAdd), item('Type a folder path', typePath));
  if (cur) {
    items.push(
      item('Stop managing ' + cur.name, () => change('instance/remove', cur.path)),
      h('hr'),
      item('Open game folder', () => api('open', { what: 'game' }).catch(fail)),
      item('Open GameData', () => api('open', { what: 'gamedata' }).catch(fail)),
      item('Export installed mods to a file', exportInstalled),
      item('Import a mod list file and install it', () => chooseFile('menu')),
      item('Saved modpacks', peers.openSaves),
    );
  }
  openMenu($('folder-btn'), items);
}

function typePath() {
  const input = h('input', { type: 'text', class: 'wide', 'aria-label': 'Folder path', autocomplete: 'off', spellcheck: 'false' });
  const add = () => {
    const p = input.value.trim();
    closeModal();
    if (p) addFolder(p);
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') add();
  });
  openModal('Add a game folder', [h('p', null, 'Paste the full path of your Kerbal Space Program folder:'), input], [button('Cancel', closeModal), button('Add', add, 'btn primary')]);
  input.focus();
}

export async function launch() {
  try {
    await api('launch', {});
    toast('Launching KSP.');
  } catch (e) {
    fail(e);
  }
}

async function exportInstalled() {
  let pack;
  try {
    pack = await api('modpack/export');
  } catch (e) {
    fail(e);
    return;
  }
  const n = (pack.depends || []).length;
  if (!n) {
    toast('Nothing to export: no mods are installed by Vexlar in this game folder.', true);
    return;
  }
  const base = ((S.state.current && S.state.current.name) || '').replace(/[^A-Za-z0-9_.-]+/g, '_') || 'ksp';
  const file = base + '-mods.ckan';
  saveFile(file, JSON.stringify(pack, null, 2));
  toast('Exported ' + plural(n, 'mod') + ' to ' + file + '.');
}

export async function fileChosen() {
  const file = $('file-input').files[0];
  if (!file) return;
  let text;
  try {
    text = await file.text();
  } catch (e) {
    fail(e);
    return;
  }
  if (chosenFor() === 'install') {
    await openFile(file.name, text);
    return;
  }
  try {
    if (chosenFor() === 'saves') {
      const save = await api('saves/import', { text, name: '' });
      toast('Added ' + save.name + ' to your saves.');
      await peers.openSaves();
      return;
    }
    const res = await api('modpack/import', { text });
    peers.reviewModpack('Install ' + (res.name || file.name), res, 'Everything in that file is already installed.');
  } catch (e) {
    fail(e);
  }
}

// A .ckan file to install, either kind: a release opens the install review,
// a modpack the modpack review. From the saves sheet, or the file the
// window was opened with.
export async function openFile(name, text) {
  try {
    const res = await api('file/plan', { text });
    if (res.kind === 'release') {
      peers.closeSaves();
      peers.openReview('Install ' + (res.name || name), res.request, (res.plan && res.plan.warnings) || []);
      return;
    }
    peers.reviewModpack('Install ' + (res.name || name), res, 'Everything in that file is already installed.');
  } catch (e) {
    fail(e);
  }
}
