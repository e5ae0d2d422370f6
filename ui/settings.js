// The settings dialog: game versions, mod sources, downloads and about.
import { api } from './api.js';
import { $, h, fill, button, count, plural, size, date } from './dom.js';
import { S } from './state.js';
import { toast, fail } from './toasts.js';
import { openModal, closeModal } from './modal.js';
import { closeMenu } from './menu.js';
import { loadState, reload, startRefresh } from './load.js';

const majorMinor = (v) => v.split('.').slice(0, 2).join('.');

function versionsSection(cur, set) {
  const mm = majorMinor(cur.version);
  const samePatch = h('input', { type: 'checkbox', checked: !!set.same_patch });
  const extra = new Set(set.compat_versions || []);
  const ticks = (set.known_versions || []).filter((v) => majorMinor(v) !== mm).map((v) => h('input', { type: 'checkbox', checked: extra.has(v), value: v }));
  const section = h(
    'section',
    { class: 'settings-section' },
    h('h3', null, 'Game versions'),
    h('p', null, 'Your game is KSP ' + cur.version + (cur.version_source ? ' (read from ' + cur.version_source + ')' : '') + '. Mods count as compatible when they are made for a ticked version.'),
    h('label', { class: 'tick-line' }, samePatch, ' Count every ' + mm + '.x release as compatible (recommended)'),
    h('p', { class: 'muted' }, 'Also show mods made for these versions. Most mods for recent versions still work; some will not.'),
    h('div', { class: 'version-grid' }, ticks.map((t) => h('label', { class: 'tick-line' }, t, ' ' + t.value))),
  );
  return { section, read: () => ({ same_patch: samePatch.checked, compat_versions: ticks.filter((t) => t.checked).map((t) => t.value) }) };
}

// How old the index may get before a start looks for new releases.
function checksLine(st) {
  const was = (st.settings || {}).refresh_after_hours ?? 24;
  const hours = h('input', { type: 'number', min: '0', max: '8760', step: '1', class: 'hours', 'aria-label': 'Hours between index checks' });
  hours.value = String(was);
  const checked = st.index && st.index.checked_at ? ' Last checked ' + date(st.index.checked_at) + '.' : '';
  const line = h('p', { class: 'checks' }, 'Look for new releases at start when the last look is ', hours, ' hours old or older (0: never).' + checked);
  // Sent only when changed, as a whole number of hours.
  const read = () => {
    const n = Number(hours.value);
    return hours.value.trim() !== '' && Number.isInteger(n) && n !== was ? { refresh_after_hours: n } : {};
  };
  return { line, read };
}

function sourcesSection(set) {
  const repos = h('textarea', { rows: '4', spellcheck: 'false', 'aria-label': 'Mod source addresses' });
  repos.value = (set.repos || []).join('\n');
  const lines = () => repos.value.split('\n').map((l) => l.trim()).filter(Boolean);
  const adds = h('div', { class: 'repo-adds' });
  const drawAdds = () => {
    const have = new Set(lines());
    fill(
      adds,
      (set.known_repos || [])
        .filter((k) => !have.has(k.uri))
        .map((k) =>
          button('Add ' + k.name, () => {
            repos.value = repos.value.replace(/\s*$/, '') + (repos.value.trim() ? '\n' : '') + k.uri;
            drawAdds();
          }, 'btn small', { title: k.note || '' }),
        ),
    );
  };
  drawAdds();
  const section = h('section', { class: 'settings-section' }, h('h3', null, 'Mod sources'), h('p', { class: 'muted' }, "One address per line. The main index is CKAN's public KSP 1 repository."), repos, adds);
  return { section, read: lines };
}

// The cache's limit, sent only when changed, in whole MB; 0 is no limit.
function limitLine(st) {
  const was = (st.settings || {}).cache_limit_mb || 0;
  const mb = h('input', { type: 'number', min: '0', step: '1', class: 'limit', 'aria-label': 'Download cache limit in MB' });
  mb.value = String(was);
  const line = h('p', { class: 'cache-limit' }, 'Keep downloads under ', mb, ' MB (0: no limit). After each change the oldest go first, those of mods no game folder has installed before the others.');
  const read = () => {
    const n = Number(mb.value);
    return mb.value.trim() !== '' && Number.isInteger(n) && n >= 0 && n !== was ? { cache_limit_mb: n } : {};
  };
  return { line, read };
}

// Archives the player downloaded by hand, from a folder the dialog picks.
async function addArchives() {
  let picked;
  try {
    picked = await api('instance/pick', {});
  } catch (e) {
    fail(e);
    return;
  }
  if (!picked || !picked.path) return;
  try {
    const res = await api('cache/import', { paths: [picked.path] });
    const n = (k) => plural(k, 'archive');
    toast(n(res.matched) + ' matched a release of the index, ' + n(res.unmatched) + ' matched none.');
    for (const p of res.problems || []) toast(p, true);
    closeModal();
    await loadState();
  } catch (e) {
    fail(e);
  }
}

function downloadsSection(cache, limit) {
  const remove = async () => {
    const what = plural(cache.files, 'kept download') + ' (' + size(cache.bytes) + ')';
    if (!window.confirm('Delete the ' + what + '? Installed mods stay as they are; reinstalling one downloads it again.')) return;
    try {
      await api('cache/clear', {});
      toast('Downloads deleted.');
      closeModal();
      await loadState();
    } catch (e) {
      fail(e);
    }
  };
  return h(
    'section',
    { class: 'settings-section' },
    h('h3', null, 'Downloads'),
    h('p', null, cache.files ? size(cache.bytes) + ' in ' + plural(cache.files, 'file') + ' kept so reinstalls are instant.' : 'No downloads kept yet.'),
    limit.line,
    h(
      'div',
      { class: 'row-buttons' },
      button('Delete downloads', remove, 'btn danger', { disabled: !cache.files }),
      button('Open folder', () => api('open', { what: 'cache' }).catch(fail)),
      button('Add downloaded archives…', addArchives, 'btn', { title: 'Mod zips you downloaded yourself: those the index knows go into the cache' }),
    ),
  );
}

function aboutSection(st) {
  const idx = st.index || {};
  let about = 'Vexlar reads the public CKAN mod index';
  if (idx.loaded) about += ' (' + count(idx.mods) + ' mods' + (idx.fetched_at ? ', updated ' + date(idx.fetched_at) : '') + ')';
  about += ' and keeps its own record at Vexlar/registry.json inside the game folder.';
  if (st.current && st.current.imported_ckan) about += ' Your CKAN install list was imported.';
  return h('section', { class: 'settings-section' }, h('h3', null, 'About'), h('p', { class: 'muted' }, about));
}

export function openSettings() {
  closeMenu();
  const st = S.state;
  if (!st) return;
  const cur = st.current;
  const versions = cur ? versionsSection(cur, st.settings || {}) : null;
  const sources = sourcesSection(st.settings || {});
  const checks = checksLine(st);
  sources.section.append(checks.line);
  const limit = limitLine(st);
  const save = async () => {
    const payload = { repos: sources.read(), ...(versions ? versions.read() : {}), ...checks.read(), ...limit.read() };
    let res;
    try {
      res = await api('settings', payload);
    } catch (e) {
      fail(e);
      return;
    }
    closeModal();
    if (res.repos_changed) startRefresh();
    try {
      await reload();
    } catch (e) {
      fail(e);
    }
    toast('Settings saved.');
  };
  openModal(
    'Settings',
    [versions && versions.section, sources.section, downloadsSection(st.cache || { bytes: 0, files: 0 }, limit), aboutSection(st)],
    [button('Cancel', closeModal), button('Save', save, 'btn primary')],
  );
  const first = $('modal').querySelector('.modal-body input, .modal-body textarea');
  if (first) first.focus();
}
