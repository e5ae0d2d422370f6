// The page of Vexlar: everything it shows comes from the local API; nothing
// is kept between loads. This module wires the page together; each part
// lives in a module of its own. The modules import downward only: the
// leaves, then load.js (the data), then the views, then this one. A view
// reaches another only through the functions handed to it here, and hears
// of new data through the events load.js announces.
import { api, heartbeat } from './api.js';
import { $, keepFocusIn } from './dom.js';
import { S } from './state.js';
import { fail } from './toasts.js';
import { on } from './events.js';
import { modalOpen, modalBox, closeModal } from './modal.js';
import { menuOpen, menuOwner, closeMenu, wireMenu } from './menu.js';
import { reload, startRefresh } from './load.js';
import { showIndex } from './banner.js';
import { followApply, followRunning, wireJobs } from './jobs.js';
import { renderRail, renderList, setFilter, setGroupMode, setSearch, setSort, openFilterMenu, searchFor, revealMod, showState, showListing, wireList } from './list.js';
import { selectMod, closeDetail, refreshDetail, wireDetail } from './detail.js';
import { openReview, closeReview, wireReview } from './review.js';
import { openSaves, openGameSaves, closeSaves, reviewModpack, wireSaves } from './saves.js';
import { gameSavesPanel } from './gamesaves.js';
import { openSettings } from './settings.js';
import { toggleFolderMenu, pickAndAdd, addFolder, fileChosen, openFile, launch, showFolder, wireFolders } from './folders.js';

// Typing waits this long after the last key before the list is filtered.
const SEARCH_PAUSE_MS = 150;

function typing(el) {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable || (tag === 'INPUT' && !['checkbox', 'radio', 'button', 'submit'].includes(el.type));
}

function onKey(e) {
  // A modal keeps the focus: the dialog, or the welcome overlay under it.
  const modal = modalOpen() ? modalBox() : $('welcome').hidden ? null : $('welcome').firstElementChild;
  if (modal && keepFocusIn(modal, e)) return;
  if (e.key === '/' && !modal && !typing(document.activeElement) && !e.ctrlKey && !e.metaKey && !e.altKey) {
    e.preventDefault();
    const s = $('search');
    s.focus();
    s.select();
    return;
  }
  if (e.key !== 'Escape') return;
  if (menuOpen()) {
    closeMenu(true);
  } else if (modalOpen()) {
    closeModal();
  } else if (!$('saves').hidden) {
    closeSaves();
  } else if (S.review) {
    if (!S.review.jobId && !S.review.applying) closeReview();
  } else if (S.selected && window.matchMedia('(max-width: 899px)').matches) {
    closeDetail();
  } else {
    return;
  }
  e.preventDefault();
}

// A window opened with a .ckan file starts at its review, as soon as there
// is a game folder and an index to plan it with (a first start may still be
// downloading the index). The server hands the file over once.
let openingTaken = false;
function openOpening(st) {
  if (openingTaken || !st.current || !(st.index && st.index.loaded)) return;
  openingTaken = true;
  api('opening')
    .then((f) => f && f.text && openFile(f.name, f.text))
    .catch(fail);
}

// Each view's calls to the others, and the views that draw each event.
function connect() {
  wireJobs({ renderList });
  wireDetail({ openReview, openSettings, searchFor, revealMod, openGameSaves });
  wireReview({ followApply, closeSaves, launch });
  wireSaves({ openReview, closeReview, gameSavesPanel });
  wireFolders({ closeDetail, openSaves, closeSaves, openReview, reviewModpack });
  on('state', showFolder);
  on('state', (st) => followRunning(st.jobs));
  on('state', showState);
  on('state', openOpening);
  on('listing', showListing);
  on('listing', refreshDetail);
  on('index', showIndex);
}

function wire() {
  $('brand').addEventListener('click', (e) => {
    e.preventDefault();
    $('search').value = '';
    S.search = '';
    setFilter('compatible');
  });
  let pause = null;
  $('search').addEventListener('input', (e) => {
    clearTimeout(pause);
    const text = e.target.value;
    // Emptying the box shows everything again at once.
    if (!text) setSearch('');
    else pause = setTimeout(() => setSearch(text), SEARCH_PAUSE_MS);
  });
  $('sort').addEventListener('change', (e) => setSort(e.target.value));
  for (const b of $('group-switch').children) b.addEventListener('click', () => setGroupMode(b.dataset.mode));
  $('update-all').addEventListener('click', () => openReview('Update all mods', { upgrade: ['*'] }));
  $('replace-all').addEventListener('click', () => openReview('Replace all replaced mods', { replace: ['*'] }));
  $('refresh-btn').addEventListener('click', startRefresh);
  $('saves-btn').addEventListener('click', openSaves);
  $('settings-btn').addEventListener('click', openSettings);
  $('launch-btn').addEventListener('click', launch);
  $('folder-btn').addEventListener('click', toggleFolderMenu);
  $('filter-btn').addEventListener('click', () => (menuOwner() === $('filter-btn') ? closeMenu() : openFilterMenu()));
  $('modal').addEventListener('click', (e) => {
    if (e.target === $('modal')) closeModal();
  });
  $('welcome-choose').addEventListener('click', pickAndAdd);
  $('welcome-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const p = $('welcome-path').value.trim();
    if (p) addFolder(p);
  });
  $('file-input').addEventListener('change', fileChosen);
  document.addEventListener('keydown', onKey);
  wireMenu();
  wireList({ openReview, selectMod, openSettings });
}

connect();
wire();
heartbeat();
renderRail();
renderList();
reload().catch(fail);
