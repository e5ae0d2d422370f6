// The game's own saves, a tab of the saves sheet: each save's vessels and
// craft files, the mods whose parts they use, and what is already broken.
import { api } from './api.js';
import { h, plural } from './dom.js';

const OWN = "The game's Ships folder";

export const saveName = (s) => (s.own ? OWN : s.name);

function partsLine(n) {
  return h('li', null, h('strong', null, n.name), ' ', h('span', { class: 'muted' }, '(' + n.parts.join(', ') + ')'));
}

function noteList(cls, text, items) {
  if (!items.length) return null;
  return h('div', { class: 'note ' + cls }, h('p', null, text), h('ul', { class: 'save-notes' }, items));
}

function saveCard(s) {
  const counts = s.own ? plural(s.craft, 'craft file') : (s.error ? "persistent.sfs can't be read" : plural(s.vessels, 'vessel')) + ', ' + plural(s.craft, 'craft file');
  const vessels = s.missing.filter((n) => !n.craft);
  const craft = s.missing.filter((n) => n.craft);
  const unread = [...(s.error ? ['persistent.sfs: ' + s.error] : []), ...s.damaged];
  return h(
    'div',
    { class: 'card game-save', 'data-game-save': s.own ? '' : s.name },
    h('div', { class: 'card-head' }, h('strong', null, saveName(s)), h('span', { class: 'muted' }, counts)),
    s.mods.length
      ? h(
          'ul',
          { class: 'card-mods save-mods' },
          s.mods.map((m) => {
            const uses = [m.vessels ? plural(m.vessels, 'vessel') : null, m.craft ? plural(m.craft, 'craft file') : null].filter(Boolean);
            return h('li', null, m.name, ' ', h('span', { class: 'muted' }, uses.join(', ')));
          }),
        )
      : h('p', { class: 'card-mods muted' }, "Uses no mod's parts."),
    noteList('bad', 'These vessels use parts no installed mod provides. They will be gone the next time this save loads:', vessels.map(partsLine)),
    noteList('bad', 'These craft files use parts no installed mod provides. They no longer load:', craft.map(partsLine)),
    noteList('', 'Parts from no mod Vexlar can name (installed by hand, or made by ModuleManager patches):', s.unnamed.map(partsLine)),
    noteList('warn', "Vexlar can't read:", unread.map((u) => h('li', null, u))),
  );
}

// The panel's contents, from the API.
export async function gameSavesPanel() {
  const res = await api('vessels');
  const saves = res.saves || [];
  return [
    h('p', { class: 'muted' }, "Your game saves and the mods whose parts their vessels and craft files use. A vessel built with a part that no installed mod provides any more is gone the next time its save loads."),
    saves.length ? saves.map(saveCard) : h('p', { class: 'muted empty-game-saves' }, 'No game saves or craft files in this folder yet.'),
  ];
}
