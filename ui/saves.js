// The sheet of built-in sets, saved modpacks and the folder's history.
import { api } from './api.js';
import { $, h, fill, button, action, plural, date } from './dom.js';
import { S } from './state.js';
import { toast, fail } from './toasts.js';
import { closeMenu } from './menu.js';
import { chooseFile, saveFile, copyText } from './files.js';

// The review's openReview and closeReview, and the game saves' panel,
// handed over by app.js.
let peers = null;
// The tab shown: the sets and saved modpacks, or the game's own saves.
let tab = 'packs';
// The format "Copy mod list" copies in, kept while the page lives.
let listFormat = 'text';
const LIST_FORMATS = [
  ['text', 'Plain text'],
  ['markdown', 'Markdown table'],
  ['bbcode', 'BBCode for the KSP forum'],
  ['csv', 'CSV for a spreadsheet'],
  ['ckan', 'CKAN modpack file'],
];

export function wireSaves(calls) {
  peers = calls;
}

export function closeSaves() {
  $('saves').hidden = true;
  fill($('saves'));
  if (!S.review) document.body.classList.remove('drawer-open');
}

// The sheet on its game saves tab.
export function openGameSaves() {
  tab = 'game';
  return openSaves();
}

export async function openSaves() {
  closeMenu();
  const st = S.state;
  if (!st || !st.current) {
    toast('Pick a game folder first.', true);
    return;
  }
  peers.closeReview();
  const d = $('saves');
  const wasOpen = !d.hidden;
  d.hidden = false;
  document.body.classList.add('drawer-open');
  if (!wasOpen || tab === 'game') fill(d, savesHead(), h('div', { class: 'drawer-body' }, h('p', { class: 'working' }, 'Loading.')));
  if (tab === 'game') return showGameSaves();
  let saves, sets, history;
  try {
    [saves, sets, history] = await Promise.all([api('saves'), api('presets'), api('history')]);
  } catch (e) {
    fail(e);
    if (!wasOpen) closeSaves();
    return;
  }
  if (d.hidden || tab !== 'packs') return;
  drawSaves(saves || [], sets || [], history || {});
}

async function showGameSaves() {
  let panel;
  try {
    panel = await peers.gameSavesPanel();
  } catch (e) {
    fail(e);
    closeSaves();
    return;
  }
  if ($('saves').hidden || tab !== 'game') return;
  fill($('saves'), savesHead(), h('div', { class: 'drawer-body' }, panel));
}

function tabButton(key, label) {
  const chosen = tab === key;
  return h(
    'button',
    {
      type: 'button',
      role: 'tab',
      'aria-selected': chosen ? 'true' : 'false',
      'data-tab': key,
      onclick: () => {
        if (tab === key) return;
        tab = key;
        openSaves();
      },
    },
    label,
  );
}

function savesHead() {
  return [
    h('header', { class: 'drawer-head' }, h('h2', { tabindex: '-1' }, 'Mod sets and saves'), button('Close', closeSaves, 'btn small ghost')),
    h('div', { class: 'switch sheet-tabs', role: 'tablist', 'aria-label': 'What the sheet shows' }, tabButton('packs', 'Sets and modpacks'), tabButton('game', 'Game saves')),
  ];
}

function namesLine(p) {
  const names = p.names && p.names.length ? p.names : p.mods || [];
  const n = (p.mods || names).length;
  let text = plural(n, 'mod') + ': ' + names.slice(0, 5).join(', ');
  if (names.length > 5) text += ' and ' + (names.length - 5) + ' more';
  return text;
}

function drawSaves(saves, sets, history) {
  const st = S.state;
  const installed = (st.counts && st.counts.installed) || 0;
  const setCards = sets.map((p) =>
    h(
      'div',
      { class: 'card', 'data-set': p.id },
      h('div', { class: 'card-head' }, h('strong', null, p.name), h('span', { class: 'pill set' }, p.category)),
      h('p', { class: 'card-text' }, p.abstract),
      h('p', { class: 'card-mods muted' }, namesLine(p)),
      h('div', { class: 'card-actions' }, button('Install', () => installSet(p), 'btn small primary')),
    ),
  );
  const nameInput = h('input', { type: 'text', maxlength: '60', placeholder: 'Name this setup, like Career 1.12', 'aria-label': 'Save name' });
  const allTick = h('input', { type: 'checkbox' });
  const create = async () => {
    try {
      const save = await api('saves/create', { name: nameInput.value.trim(), all: allTick.checked });
      toast('Saved ' + plural(save.mods, 'mod') + ' as ' + save.name);
      await openSaves();
    } catch (e) {
      fail(e);
    }
  };
  nameInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && installed) create();
  });
  const saveRows = saves.map((s) => {
    let meta = plural(s.mods, 'mod');
    if (s.ksp_version) meta += ' for KSP ' + s.ksp_version;
    if (s.saved_at) meta += ', saved ' + date(s.saved_at);
    return h(
      'div',
      { class: 'card save', 'data-save': s.id },
      h('div', { class: 'card-head' }, h('strong', null, s.name)),
      h('p', { class: 'muted' }, meta),
      h(
        'div',
        { class: 'card-actions' },
        button('Install', () => installSave(s), 'btn small primary'),
        button('Switch to', () => switchTo(s), 'btn small', { title: "Turn on exactly this save's mods and turn the others off, keeping their files: mods you had before come back without a download" }),
        button('Export', () => exportSave(s), 'btn small'),
        button('Delete', () => deleteSave(s), 'btn small danger'),
      ),
    );
  });
  const empty = installed
    ? 'No saves yet. Save the mods you have now to come back to this setup later, or to move it to another game folder.'
    : 'Install some mods first, then save them here as a set you can come back to.';
  fill(
    $('saves'),
    savesHead(),
    h(
      'div',
      { class: 'drawer-body' },
      h('h3', null, 'Recommended sets'),
      h('p', { class: 'muted' }, 'Hand-picked mods that suit your game version. Each one opens the normal review first, so you see everything before it installs.'),
      setCards,
      h('p', { class: 'from-file' }, action('Install from a file…', () => chooseFile('install')), h('span', { class: 'muted' }, ' A mod release (.ckan) or a modpack file someone shared.')),
      h('h3', null, 'Your saves'),
      h('div', { class: 'save-form' }, nameInput, button('Save current mods', create, 'btn primary', { disabled: !installed })),
      h('label', { class: 'tick-line' }, allTick, ' Pin the dependencies too (otherwise they come back on their own)'),
      saveRows.length ? saveRows : h('p', { class: 'muted empty-saves' }, empty),
      copySection(),
      h('p', { class: 'muted small-print' }, 'Saves are CKAN modpack files, so you can share them or use them with other tools. ', action('Add one from a file', () => chooseFile('saves'))),
      historySection(history),
    ),
  );
}

// The installed mods as text for a support thread, a forum post or a
// spreadsheet, copied in the format picked.
function copySection() {
  const picker = h(
    'select',
    { 'aria-label': 'Mod list format', onchange: (e) => (listFormat = e.target.value) },
    LIST_FORMATS.map(([value, label]) => h('option', { value, selected: value === listFormat }, label)),
  );
  const copy = async () => {
    const format = picker.value;
    try {
      const res = await api('modpack/list?format=' + encodeURIComponent(format));
      await copyText(res.text);
      const label = LIST_FORMATS.find(([value]) => value === format)[1];
      toast('Copied the mod list (' + label + ').');
    } catch (e) {
      fail(e);
    }
  };
  return [
    h('h3', null, 'Share your mod list'),
    h('p', { class: 'muted' }, 'Your game version and folder and every mod with its version, for a support thread, a forum post or a spreadsheet.'),
    h('div', { class: 'save-form copy-list' }, picker, button('Copy mod list', copy, 'btn')),
  ];
}

// The changes made to the folder, newest first, each one a state to go back to.
function historySection(history) {
  const records = history.records || [];
  const rows = records.map((r) =>
    h(
      'div',
      { class: 'card change', 'data-change': String(r.number) },
      h('div', { class: 'card-head' }, h('strong', null, 'Change ' + r.number), h('span', { class: 'muted' }, r.when)),
      h('p', { class: 'card-text' }, r.changed),
      h('p', { class: 'card-mods muted' }, 'You asked: ' + r.asked + (r.stopped ? '. It stopped part-way: ' + r.stopped : '')),
      h('div', { class: 'card-actions' }, button('Go back to this', () => goBack(r), 'btn small')),
    ),
  );
  return [
    h('h3', null, 'History'),
    h('p', { class: 'muted' }, 'Every change to this game folder, newest first. Going back puts the mods as they were right after that change, through the normal review.'),
    (history.notes || []).map((n) => h('p', { class: 'note warn' }, n)),
    rows.length ? rows : h('p', { class: 'muted empty-history' }, 'No changes yet. Each change Vexlar makes here will be listed, so you can go back to it.'),
  ];
}

async function goBack(r) {
  try {
    const res = await api('history/plan', { number: r.number });
    const plan = res.plan || {};
    if (!(plan.items || []).length && !(plan.problems || []).length && !plan.ready) {
      toast('Your mods are already as they were right after change ' + r.number + '.');
      return;
    }
    closeSaves();
    peers.openReview('Go back to change ' + r.number, res.request);
  } catch (e) {
    fail(e);
  }
}

// A planned modpack (a set, a save or a file): a review when it installs
// anything or had to skip some of its mods; "already installed" only when
// that is what happened.
export function reviewModpack(title, res, allThere) {
  const installs = !!(res.request && res.request.install && res.request.install.length);
  const notes = (res.plan && res.plan.warnings) || [];
  if (!installs && !notes.length) {
    toast(allThere);
    return false;
  }
  closeSaves();
  peers.openReview(title, res.request, notes);
  return true;
}

async function installSet(p) {
  try {
    const res = await api('presets/plan', { id: p.id });
    reviewModpack('Install the ' + (res.name || p.name) + ' set', res, 'Everything in the ' + p.name + ' set is already installed.');
  } catch (e) {
    fail(e);
  }
}

async function installSave(s) {
  try {
    const res = await api('saves/plan', { id: s.id });
    reviewModpack('Install ' + (res.name || s.name), res, 'Everything in ' + s.name + ' is already installed.');
  } catch (e) {
    fail(e);
  }
}

// A save as the set of mods that are on: the others go off, kept.
async function switchTo(s) {
  try {
    const res = await api('saves/switch', { id: s.id });
    const plan = res.plan || {};
    if (!(plan.items || []).length && !(plan.problems || []).length && !plan.ready) {
      toast('The mods that are on are already those of ' + s.name + '.');
      return;
    }
    closeSaves();
    peers.openReview('Switch to ' + (res.name || s.name), res.request, plan.warnings || []);
  } catch (e) {
    fail(e);
  }
}

async function exportSave(s) {
  try {
    const pack = await api('saves/get?id=' + encodeURIComponent(s.id));
    const file = s.id + '.ckan';
    saveFile(file, JSON.stringify(pack, null, 2));
    toast('Exported ' + s.name + ' as ' + file);
  } catch (e) {
    fail(e);
  }
}

async function deleteSave(s) {
  if (!window.confirm('Delete the save "' + s.name + '"? Your installed mods stay as they are.')) return;
  try {
    await api('saves/delete', { id: s.id });
    await openSaves();
  } catch (e) {
    fail(e);
  }
}
