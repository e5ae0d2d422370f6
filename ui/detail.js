// The detail pane: everything about the selected mod.
import { api } from './api.js';
import { $, h, fill, button, action, count, plural, noEpoch, size, date, statusPill, markPills } from './dom.js';
import { S } from './state.js';
import { toast, fail } from './toasts.js';
import { reload } from './load.js';

const EMPTY = 'Pick a mod to see what it does, what it needs, and its versions.';

const LINKS = {
  homepage: 'Homepage',
  repository: 'Source code',
  bugtracker: 'Report a bug',
  spacedock: 'SpaceDock',
  curse: 'CurseForge',
  manual: 'Manual',
  ci: 'Builds',
  license: 'License',
  store: 'Store',
  steamstore: 'Steam',
  remote_avc: 'Version file',
};

// The other views' openReview, openSettings, searchFor, revealMod and
// openGameSaves, handed over by app.js.
let peers = null;

export function wireDetail(calls) {
  peers = calls;
}

export async function selectMod(id, scroll = false) {
  S.selected = id;
  for (const el of document.querySelectorAll('.row.selected')) el.classList.remove('selected');
  const row = document.querySelector('.row[data-id="' + CSS.escape(id) + '"]');
  if (row) {
    row.classList.add('selected');
    if (scroll) row.scrollIntoView({ block: 'center' });
  }
  document.body.classList.add('has-detail');
  let d;
  try {
    d = await api('mod?id=' + encodeURIComponent(id));
  } catch (e) {
    fail(e);
    return;
  }
  if (S.selected !== id) return;
  S.detail = d;
  renderDetail(d);
}

export function closeDetail() {
  S.selected = null;
  S.detail = null;
  document.body.classList.remove('has-detail');
  for (const el of document.querySelectorAll('.row.selected')) el.classList.remove('selected');
  fill($('detail'), h('p', { class: 'detail-empty' }, EMPTY));
}

// A new listing: the selected mod's details are asked for again.
export function refreshDetail() {
  if (S.selected) return selectMod(S.selected, false);
}

// A link to another mod: shows it even when the filter or search hides it.
function goToMod(id) {
  if (!S.byId.has(id)) return;
  peers.revealMod(id);
  selectMod(id, true);
}

function modLink(id, label) {
  return id && S.byId.has(id) ? action(label, () => goToMod(id)) : h('span', null, label);
}

function actionsOf(d, notes, actions) {
  const cur = S.state && S.state.current;
  const review = (title, request) => () => peers.openReview(title, request);
  if (d.status === 'dlc') {
    notes.push(h('p', { class: 'note info' }, 'This expansion is installed in your game. Mods can depend on it.'));
  } else if (d.status === 'detected') {
    notes.push(h('p', { class: 'note warn' }, "Installed by hand, so Vexlar can't update or remove it. Installing it from the index moves your copy to a backup and lets Vexlar manage it from then on."));
    if (d.compatible) actions.push(button('Install from index', review('Install ' + d.name, { install: [{ id: d.id }] }), 'btn primary'));
  } else if (d.status === 'installed') {
    if (d.update && !d.held) actions.push(button('Update to ' + noEpoch(d.update), review('Update ' + d.name, { upgrade: [d.id] }), 'btn primary'));
    actions.push(button('Remove', review('Remove ' + d.name, { remove: [d.id] }), 'btn danger'));
    actions.push(button('Reinstall', review('Reinstall ' + d.name, { reinstall: [d.id] })));
    actions.push(holdSwitch(d));
    if (d.held) {
      const waiting = d.update ? ' ' + noEpoch(d.update) + ' is available once you release it.' : '';
      notes.push(h('p', { class: 'note info' }, 'Held at ' + noEpoch(d.installed) + ': updates and other changes leave it as it is.' + waiting));
    }
    if (d.auto) notes.push(h('p', { class: 'note' }, 'Installed because another mod needed it.'));
  } else if (d.compatible) {
    actions.push(button('Install', review('Install ' + d.name, { install: [{ id: d.id }] }), 'btn primary'));
  } else if (d.latest_any) {
    const v = noEpoch(d.latest_any);
    notes.push(
      h(
        'p',
        { class: 'note warn' },
        'No version of this mod is made for KSP ' + (cur ? cur.version : '') + '. The newest, ' + v + ', is made for ' + (d.range || 'another game version') + '. ',
        action('Allow more game versions', peers.openSettings),
        ', or install it anyway if you know it works.',
      ),
    );
    actions.push(button('Install ' + v + ' anyway', review('Install ' + d.name + ' ' + v, { install: [{ id: d.id, version: d.latest_any }] })));
  }
  if (d.replaced_by) {
    const rep = S.byId.get(d.replaced_by);
    const repName = rep ? rep.name : d.replaced_by;
    notes.push(h('p', { class: 'note warn' }, 'This mod has been replaced by ', modLink(d.replaced_by, repName), '.'));
    if (d.status === 'installed' && !d.held) actions.push(button('Replace with ' + repName, review('Replace ' + d.name + ' with ' + repName, { replace: [d.id] })));
  }
  if (d.installed_info && d.files && d.files.length) actions.push(button('Open folder', () => api('open', { what: 'mod', id: d.id }).catch(fail)));
}

// The switch that holds an installed mod at its version, or releases it.
function holdSwitch(d) {
  const input = h('input', {
    type: 'checkbox',
    role: 'switch',
    checked: !!d.held,
    onchange: async (e) => {
      const on = e.target.checked;
      e.target.disabled = true;
      try {
        await api('hold', { id: d.id, held: on });
        toast(on ? d.name + ' is held at ' + noEpoch(d.installed) + '.' : d.name + ' is no longer held.');
        await reload();
      } catch (err) {
        e.target.checked = !on;
        fail(err);
      } finally {
        e.target.disabled = false;
      }
    },
  });
  return h('label', { class: 'hold-switch', title: 'Keep it at its version: updates and other changes leave it as it is' }, input, h('span', null, 'Held'));
}

function pillsOf(d) {
  const pills = [];
  if (d.status) {
    pills.push(statusPill(d), ...markPills(d));
    if (d.latest && d.installed && d.latest !== d.installed && !d.update) pills.push(h('span', { class: 'pill' }, 'Newest for your game: ' + noEpoch(d.latest)));
  } else if (d.compatible) {
    pills.push(h('span', { class: 'pill info' }, noEpoch(d.latest) + ' for ' + (d.range || '')));
  }
  if (d.recommended) pills.push(h('span', { class: 'pill set' }, 'In the ' + d.recommended + ' set under Saves'));
  return pills.filter(Boolean);
}

function relations(d) {
  const out = [];
  for (const [key, title] of [['depends', 'Needs'], ['recommends', 'Recommends'], ['suggests', 'Suggests'], ['conflicts', 'Conflicts with']]) {
    const rels = d[key] || [];
    if (!rels.length) continue;
    out.push(
      h('h3', null, title),
      h(
        'ul',
        { class: 'rels' },
        rels.map((r) =>
          h(
            'li',
            { class: 'rel ' + r.status },
            h('span', { class: 'dot', 'aria-hidden': 'true' }),
            modLink(r.id, r.label),
            r.status === 'installed' ? h('span', { class: 'rel-status' }, 'installed') : null,
            r.status === 'missing' ? h('span', { class: 'rel-status' }, 'not available for your game') : null,
          ),
        ),
      ),
    );
  }
  return out;
}

// The installed mods a removal would take along, and those that recommend it.
function holders(d) {
  const out = [];
  for (const [key, title, note] of [['needed_by', 'Needed by', 'Removing it removes these too.'], ['recommended_by', 'Recommended by', null]]) {
    const list = d[key] || [];
    if (!list.length) continue;
    out.push(
      h('h3', null, title),
      note ? h('p', { class: 'muted holders-note' }, note) : null,
      h('ul', { class: 'rels holders', 'data-holders': key }, list.map((m) => h('li', { class: 'rel installed' }, h('span', { class: 'dot', 'aria-hidden': 'true' }), modLink(m.id, m.name)))),
    );
  }
  return out;
}

// Which game saves use an installed mod's parts.
function gameSaves(d) {
  if (!d.used_in) return null;
  const link = action('See your game saves', () => peers.openGameSaves());
  if (!d.used_in.length) return h('p', { class: 'muted used-in-none' }, 'No vessel or craft file in your game saves uses its parts. ', link);
  return [
    h('h3', null, 'In your game saves'),
    h(
      'ul',
      { class: 'used-in' },
      d.used_in.map((u) => {
        const uses = [u.vessels ? plural(u.vessels, 'vessel') : null, u.craft ? plural(u.craft, 'craft file') : null].filter(Boolean);
        return h('li', null, h('strong', null, u.own ? "The game's Ships folder" : u.save), ': ' + uses.join(', '));
      }),
    ),
    h('p', { class: 'muted used-in-note' }, 'Vessels built with its parts are gone the next time their save loads without it. ', link),
  ];
}

function versions(d) {
  if (!d.versions || !d.versions.length) return null;
  const dlc = d.status === 'dlc' || d.kind === 'dlc';
  return [
    h('h3', null, 'Versions'),
    h(
      'ul',
      { class: 'versions' },
      d.versions.map((v) =>
        h(
          'li',
          { class: 'version-line' + (v.compatible ? '' : ' dim') },
          h('span', { class: 'v-num' }, noEpoch(v.version), v.status && v.status !== 'stable' ? h('span', { class: 'v-status' }, ' ' + v.status) : null),
          h('span', { class: 'v-range' }, v.range),
          h('span', { class: 'v-date' }, date(v.released)),
          v.installed
            ? h('span', { class: 'v-installed' }, 'installed')
            : dlc
              ? h('span')
              : button('Install', () => peers.openReview('Install ' + d.name + ' ' + noEpoch(v.version), { install: [{ id: d.id, version: v.version }] }), 'btn small'),
        ),
      ),
    ),
  ];
}

function renderDetail(d) {
  const cur = S.state && S.state.current;
  const notes = [];
  const actions = [];
  actionsOf(d, notes, actions);
  const pills = pillsOf(d);
  const facts = [];
  if (d.range) facts.push(['Made for', d.range]);
  if (d.size) facts.push(['Download', size(d.size)]);
  if (d.downloads) facts.push(['Downloads', count(d.downloads)]);
  if (d.license && d.license.length) facts.push(['License', d.license.join(', ')]);
  const links = Object.entries(d.links || {}).filter(([k]) => Object.hasOwn(LINKS, k));
  const info = d.installed_info;
  const files = d.files || [];
  const pane = $('detail');
  fill(
    pane,
    h(
      'header',
      { class: 'detail-head' },
      button('×', closeDetail, 'icon-btn detail-close', { 'aria-label': 'Close details', title: 'Close' }),
      h('h2', { class: 'detail-name' }, d.name),
      h('div', { class: 'detail-id' }, d.id),
      d.authors && d.authors.length ? h('div', { class: 'detail-by' }, 'By ', d.authors.map((a, i) => [i ? ', ' : '', action(a, () => peers.searchFor('author:' + a))])) : null,
    ),
    notes,
    actions.length ? h('div', { class: 'detail-actions' }, actions) : null,
    pills.length ? h('div', { class: 'pills' }, pills) : null,
    d.abstract ? h('p', { class: 'detail-abstract' }, d.abstract) : null,
    d.description ? h('p', { class: 'detail-description' }, d.description) : null,
    facts.length ? h('dl', { class: 'facts' }, facts.map(([k, v]) => h('div', null, h('dt', null, k), h('dd', null, v)))) : null,
    relations(d),
    holders(d),
    gameSaves(d),
    links.length ? h('div', { class: 'links' }, links.map(([k, url]) => h('a', { class: 'link', href: url, target: '_blank', rel: 'noopener noreferrer' }, LINKS[k]))) : null,
    d.tags && d.tags.length ? h('div', { class: 'chips' }, d.tags.map((t) => button(t, () => peers.searchFor('tag:' + t), 'chip'))) : null,
    versions(d),
    info && files.length ? h('details', { class: 'files' }, h('summary', null, plural(files.length, 'installed file')), h('ul', null, files.map((f) => h('li', null, f)))) : null,
    info ? h('p', { class: 'installed-at' }, 'Installed ' + date(info.installed_at) + (cur && cur.imported_ckan ? ' (record imported from CKAN)' : '')) : null,
  );
  pane.scrollTop = 0;
}
