// The review drawer: the plan of a change, its ticks and choices, and the
// apply with its live progress. The job itself is followed by jobs.js, so a
// closed drawer loses nothing.
import { api } from './api.js';
import { $, h, fill, button, count, plural, noEpoch, size, date } from './dom.js';
import { S } from './state.js';
import { fail } from './toasts.js';

const REPLAN_MS = 120;

// The other views' followApply, closeSaves and launch, handed over by
// app.js.
let peers = null;

export function wireReview(calls) {
  peers = calls;
}

// What the player asked for: a change named, or a mod replaced by its successor.
const asked = (it) => it.reason === 'requested' || it.reason === 'replaced';
// Items that take a mod out of the enabled ones: a removal, or a turn-off.
const takesOut = (it) => it.action === 'remove' || it.action === 'disable';
// Items that only move files: a mod turned off or on.
const moves = (it) => it.action === 'disable' || it.action === 'enable';

const GROUPS = [
  ['asked', 'You asked for', (it) => asked(it) && !takesOut(it)],
  ['asked-remove', 'You asked to remove', (it) => asked(it) && it.action === 'remove'],
  ['asked-disable', 'You asked to turn off', (it) => asked(it) && it.action === 'disable'],
  ['depends', 'Also needed', (it) => it.reason === 'depends'],
  ['recommends', 'Recommended extras', (it) => it.reason === 'recommends'],
  ['suggests', 'Suggested extras', (it) => it.reason === 'suggests'],
  ['unneeded', 'No longer needed', (it) => it.reason === 'unneeded'],
  ['dependent-off', 'Turned off too', (it) => it.reason === 'dependent' && it.action === 'disable'],
  ['dependent', 'Would stop working', (it) => it.reason === 'dependent' && it.action !== 'disable'],
  ['conflict', 'In the way', (it) => it.reason === 'conflict'],
];

function actionText(it) {
  switch (it.action) {
    case 'upgrade':
      return 'update ' + noEpoch(it.from_version) + ' to ' + noEpoch(it.version);
    case 'downgrade':
      return 'switch ' + noEpoch(it.from_version) + ' to ' + noEpoch(it.version);
    case 'reinstall':
      return 'reinstall ' + noEpoch(it.version);
    case 'remove':
      return 'remove ' + noEpoch(it.from_version);
    case 'disable':
      return 'turn off ' + noEpoch(it.from_version);
    case 'enable':
      return 'turn on ' + noEpoch(it.version);
    default:
      return 'install ' + noEpoch(it.version);
  }
}

function reasonText(it) {
  const by = (it.by || []).join(', ');
  switch (it.reason) {
    case 'depends':
      return 'Needed by ' + by;
    case 'recommends':
      return 'Recommended by ' + by;
    case 'suggests':
      return 'Suggested by ' + by;
    case 'dependent':
      return 'Needs ' + by + (it.action === 'disable' ? ', which you are turning off' : ', which you are removing');
    case 'conflict':
      return 'Conflicts with ' + by;
    case 'unneeded':
      return 'Only installed for a mod you are removing; nothing else needs it';
    case 'replaced':
      return (it.action === 'remove' ? 'Replaced by ' : 'Replaces ') + by;
    default:
      return '';
  }
}

const isExtra = (it) => it.reason === 'recommends' || it.reason === 'suggests';

// The dependencies that are in the plan only for an extra, each mapped to
// that extra (the first one, when two extras need it). A dependency that
// something asked for, or an installed mod, also needs stays with "Also
// needed".
function extrasOwners(items) {
  const byName = new Map(items.map((it) => [it.name, it]));
  const memo = new Map();
  const ownerOf = (it, seen) => {
    if (memo.has(it.id)) return memo.get(it.id);
    if (seen.has(it.id)) return null;
    seen.add(it.id);
    let found = null;
    for (const name of it.by || []) {
      const parent = byName.get(name);
      let o = null;
      if (parent && isExtra(parent)) o = parent;
      else if (parent && parent.reason === 'depends') o = ownerOf(parent, seen);
      if (!o) {
        found = null;
        break;
      }
      found = found || o;
    }
    memo.set(it.id, found);
    return found;
  };
  const owners = new Map();
  for (const it of items) {
    if (it.reason !== 'depends' || takesOut(it)) continue;
    const o = ownerOf(it, new Set());
    if (o) owners.set(it.id, o);
  }
  return owners;
}

export function closeReview() {
  const r = S.review;
  if (r && r.timer) clearTimeout(r.timer);
  S.review = null;
  $('review').hidden = true;
  fill($('review'));
  document.body.classList.remove('drawer-open');
}

// Opens a review of a request; notes are lines to keep at the top whatever
// the plans say (the mods a modpack had to skip, for one).
export function openReview(title, request, notes = []) {
  peers.closeSaves();
  closeReview();
  const req = JSON.parse(JSON.stringify(request));
  req.optional = req.optional || {};
  req.choices = req.choices || {};
  const ups = req.upgrade || [];
  S.review = {
    title,
    request: req,
    notes,
    plan: null,
    jobId: null,
    inTheWay: false,
    timer: null,
    seq: 0,
    applying: false,
    folder: S.state && S.state.current ? S.state.current.path : '',
    // Several updates at once can be picked one by one: the updates seen,
    // and those unticked.
    pickUpdates: ups.includes('*') || ups.length > 1,
    updates: new Map(),
    skipped: new Set(),
  };
  const d = $('review');
  d.hidden = false;
  document.body.classList.add('drawer-open');
  fill(d, reviewHead(title), h('div', { class: 'drawer-body' }, h('p', { class: 'working' }, 'Working out what this needs.')), h('footer', { class: 'drawer-foot' }));
  focusIn(d, null);
  replan();
}

function reviewHead(title) {
  return h('header', { class: 'drawer-head' }, h('h2', { tabindex: '-1' }, title), button('Close', closeReview, 'btn small ghost'));
}

// Puts the focus back on the control it was on before a redraw, or on the
// drawer's heading.
function focusIn(d, key) {
  const again = key ? d.querySelector('[data-focus="' + CSS.escape(key) + '"]') : null;
  (again && !again.disabled ? again : d.querySelector('.drawer-head h2')).focus({ preventScroll: true });
}

function focusKey(d) {
  const el = document.activeElement;
  return el && d.contains(el) ? el.dataset.focus || null : null;
}

async function replan() {
  const r = S.review;
  if (!r) return;
  const seq = ++r.seq;
  r.plan = null;
  const btn = $('review').querySelector('.apply-btn');
  if (btn) btn.disabled = true;
  let plan;
  try {
    plan = await api('plan', r.request);
  } catch (e) {
    if (S.review === r) closeReview();
    fail(e);
    return;
  }
  if (S.review !== r || seq !== r.seq) return;
  r.plan = plan;
  if (r.pickUpdates) {
    for (const it of plan.items || []) {
      if (it.reason === 'requested' && it.action === 'upgrade' && !r.updates.has(it.id)) r.updates.set(it.id, it);
    }
  }
  drawPlan();
}

function schedulePlan() {
  const r = S.review;
  if (!r) return;
  if (r.timer) clearTimeout(r.timer);
  const btn = $('review').querySelector('.apply-btn');
  if (btn) btn.disabled = true;
  r.timer = setTimeout(() => {
    r.timer = null;
    replan();
  }, REPLAN_MS);
}

// An update ticked or unticked in a review of several: the request names
// the ticked ones.
function pickUpdate(id, on) {
  const r = S.review;
  if (on) r.skipped.delete(id);
  else r.skipped.add(id);
  r.request.upgrade = [...r.updates.keys()].filter((u) => !r.skipped.has(u));
  schedulePlan();
}

function setExtras(items, on) {
  const r = S.review;
  for (const it of items) r.request.optional[it.id] = on;
  schedulePlan();
}

function drawPlan() {
  const r = S.review;
  const d = $('review');
  const key = focusKey(d);
  const plan = r.plan;
  const body = [];
  for (const p of plan.problems || []) body.push(h('p', { class: 'note bad' }, p));
  for (const w of [...new Set([...r.notes, ...(plan.warnings || [])])]) body.push(h('p', { class: 'note warn' }, w));
  const items = plan.items || [];
  const chosenOf = new Map();
  for (const c of plan.choices || []) chosenOf.set(c.chosen, c);
  const owners = extrasOwners(items);
  const underOf = (extra) => items.filter((it) => owners.get(it.id) === extra);
  const draw = (it, sub = false) => planItem(it, chosenOf.get(it.id), sub);
  for (const [group, title, pass] of GROUPS) {
    let members = items.filter(pass);
    if (group === 'depends') members = members.filter((it) => !owners.has(it.id));
    const drawn = [];
    for (const it of members) {
      drawn.push(draw(it));
      if (isExtra(it)) drawn.push(underOf(it).map((dep) => draw(dep, true)));
    }
    if (group === 'asked') {
      for (const id of r.skipped) drawn.push(skippedUpdate(r.updates.get(id)));
    }
    if (!drawn.length) continue;
    // In a switch, what goes off is what the set leaves out.
    const named = group === 'asked-disable' && r.request.only && r.request.only.length ? 'Turned off, not in this set' : title;
    const head = group === 'recommends' ? extrasHead(members, underOf) : [h('h3', null, named)];
    body.push(h('section', { class: 'plan-group', 'data-group': group }, head, drawn));
  }
  if (!items.length && !r.skipped.size && !(plan.problems || []).length && !plan.ready) body.push(h('p', { class: 'nothing' }, 'Nothing needs to change.'));
  fill(d, reviewHead(r.title), h('div', { class: 'drawer-body' }, body), planFooter());
  focusIn(d, key);
}

// The heading of the recommended extras: what they add, and one switch to
// leave them all out.
function extrasHead(extras, underOf) {
  const on = extras.filter((it) => it.selected);
  const added = [...on, ...on.flatMap(underOf)].filter((it) => it.selected);
  const bytes = added.reduce((n, it) => n + (it.size || 0), 0);
  const summary = on.length ? 'Extras add ' + plural(added.length, 'mod') + (bytes ? ', ' + size(bytes) : '') : 'Extras left out';
  const off = h('input', {
    type: 'checkbox',
    checked: on.length === 0,
    'data-focus': 'extras',
    onchange: (e) => setExtras(extras, !e.target.checked),
  });
  return h(
    'div',
    { class: 'group-head' },
    h('h3', null, 'Recommended extras'),
    h('span', { class: 'extras-summary' }, summary),
    h('label', { class: 'extras-off' }, off, ' Leave them out'),
  );
}

// An update the player unticked: not in the plan any more, still offered.
function skippedUpdate(it) {
  const tick = h('input', { type: 'checkbox', 'aria-label': 'Tick ' + it.name, 'data-focus': 'tick:' + it.id, onchange: () => pickUpdate(it.id, true) });
  return h(
    'div',
    { class: 'plan-item dim', 'data-id': it.id },
    h('label', { class: 'plan-mark' }, tick),
    h('div', { class: 'plan-main' }, h('div', { class: 'plan-title' }, h('span', { class: 'plan-name' }, it.name), ' ', h('span', { class: 'plan-action' }, actionText(it)))),
    h('div', { class: 'plan-size' }),
  );
}

// A padlock drawn inline: emoji need a font the system may lack.
function lockMark() {
  const span = h('span', { class: 'lock', title: 'Part of the change', role: 'img', 'aria-label': 'Part of the change' });
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('width', '12');
  svg.setAttribute('height', '12');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  path.setAttribute('fill', 'currentColor');
  path.setAttribute('d', 'M4.5 7V5a3.5 3.5 0 0 1 7 0v2h.5a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V8a1 1 0 0 1 1-1h.5zm1.5 0h4V5a2 2 0 0 0-4 0v2z');
  svg.append(path);
  span.append(svg);
  return span;
}

// What an update changes: its date, its game versions, the dependencies it
// adds or drops, and its changelog.
function changesLine(c) {
  const parts = [];
  if (c.released) parts.push('Released ' + date(c.released));
  if (c.range) parts.push('for ' + c.range);
  if (c.depends_added && c.depends_added.length) parts.push('now needs ' + c.depends_added.join(', '));
  if (c.depends_dropped && c.depends_dropped.length) parts.push('no longer needs ' + c.depends_dropped.join(', '));
  const kids = parts.map((p, i) => [i ? ' · ' : '', p]);
  if (c.changelog) kids.push(parts.length ? ' · ' : '', h('a', { class: 'link', href: c.changelog, target: '_blank', rel: 'noopener noreferrer' }, 'Changelog'));
  return kids.length ? h('div', { class: 'plan-changes' }, kids) : null;
}

function planItem(it, choice, sub) {
  const r = S.review;
  const pickable = r.pickUpdates && it.reason === 'requested' && it.action === 'upgrade';
  let mark;
  if (pickable) {
    mark = h('input', { type: 'checkbox', checked: true, 'aria-label': 'Untick ' + it.name, 'data-focus': 'tick:' + it.id, onchange: (e) => pickUpdate(it.id, e.target.checked) });
  } else if (it.optional) {
    mark = h('input', {
      type: 'checkbox',
      checked: !!it.selected,
      'aria-label': (it.selected ? 'Untick ' : 'Tick ') + it.name,
      'data-focus': 'tick:' + it.id,
      onchange: (e) => {
        r.request.optional[it.id] = e.target.checked;
        e.target.closest('.plan-item').classList.toggle('dim', !e.target.checked);
        schedulePlan();
      },
    });
  } else {
    mark = lockMark();
  }
  const reason = reasonText(it);
  let chooser = null;
  if (choice) {
    const sel = h(
      'select',
      {
        'aria-label': 'Choose what provides ' + choice.label,
        'data-focus': 'choice:' + choice.key,
        onchange: (e) => {
          r.request.choices[choice.key] = e.target.value;
          schedulePlan();
        },
      },
      choice.candidates.map((c) => h('option', { value: c.id, selected: c.id === choice.chosen }, c.name + ' (' + count(c.downloads) + ' downloads)')),
    );
    chooser = h('div', { class: 'choice' }, sel, h('p', { class: 'choice-help' }, choice.help || 'Several mods can provide ' + choice.label + '. Pick one.'));
  }
  const right = downloadText(it);
  return h(
    'div',
    { class: 'plan-item' + (it.selected ? '' : ' dim') + (sub ? ' plan-sub' : ''), 'data-id': it.id },
    h('label', { class: 'plan-mark' }, mark),
    h(
      'div',
      { class: 'plan-main' },
      h('div', { class: 'plan-title' }, h('span', { class: 'plan-name' }, it.name), ' ', h('span', { class: 'plan-action' }, actionText(it))),
      reason ? h('div', { class: 'plan-reason' }, reason) : null,
      it.note ? h('div', { class: 'plan-note' }, it.note) : null,
      it.changes ? changesLine(it.changes) : null,
      chooser,
    ),
    h('div', { class: 'plan-size' }, right),
  );
}

// Where an install's archive comes from and its size, as the host of its
// first link ("spacedock.info, 62 KB"), or that it is in the cache already.
function downloadText(it) {
  if (takesOut(it) || moves(it)) return '';
  if (it.cached) return 'cached';
  const bytes = size(it.size);
  if (!it.host) return bytes;
  return [h('span', { class: 'plan-host', title: it.host }, it.host), bytes ? ', ' + bytes : ''];
}

// The apply button's label, and whether it takes mods the player didn't
// pick with it.
function applyLabel(plan) {
  const sel = (plan.items || []).filter((it) => it.selected);
  const mods = (n) => plural(n, 'mod');
  // Mods turned off or on, and nothing else: the files only move.
  if (sel.length && sel.every(moves)) {
    const off = sel.filter((it) => it.action === 'disable');
    if (off.length === sel.length) {
      const unpicked = off.some(asked) ? off.filter((it) => !asked(it)).length : 0;
      return { text: 'Turn off ' + mods(off.length) + (unpicked ? ' (' + count(unpicked) + " you didn't pick)" : ''), takes: unpicked > 0 };
    }
    if (!off.length) return { text: 'Turn on ' + mods(sel.length) };
    return { text: 'Switch ' + mods(sel.length) };
  }
  const inst = sel.filter((it) => !takesOut(it));
  const rem = sel.filter((it) => it.action === 'remove');
  if (sel.some(moves)) return { text: 'Apply ' + plural(sel.length, 'change') };
  const named = rem.some(asked);
  const unpicked = named ? rem.filter((it) => !asked(it)).length : 0;
  if (inst.length && !rem.length) return { text: (inst.every((it) => it.action === 'upgrade') ? 'Update ' : 'Install ') + mods(inst.length) };
  if (rem.length && !inst.length) return { text: 'Remove ' + mods(rem.length) + (unpicked ? ' (' + count(unpicked) + " you didn't pick)" : ''), takes: unpicked > 0 };
  if (sel.length) {
    const text = 'Apply ' + plural(sel.length, 'change') + (unpicked ? ' (' + plural(unpicked, 'removal') + " you didn't pick)" : '');
    return { text, takes: unpicked > 0 };
  }
  // Only flags to record: ready with no item to count.
  return { text: plan.ready ? 'Apply' : 'Nothing to do' };
}

function overwriteTick() {
  const r = S.review;
  return h(
    'label',
    { class: 'overwrite' },
    h('input', { type: 'checkbox', checked: !!r.request.overwrite, 'data-focus': 'overwrite', onchange: (e) => { r.request.overwrite = e.target.checked; } }),
    ' Replace existing files (originals go to Vexlar/backup inside the game folder)',
  );
}

// What the plan would lose of the game's saves, in red, and the tick that
// accepts it: the request then names the sentences the player saw, and the
// server refuses an apply that loses anything else.
function lostAccepted(r) {
  const lost = r.plan.lost_vessels || [];
  const accepted = r.request.accept_lost_vessels || [];
  return lost.every((s) => accepted.includes(s));
}

function lostVessels() {
  const r = S.review;
  const lost = r.plan.lost_vessels || [];
  if (!lost.length) return null;
  const tick = h('input', {
    type: 'checkbox',
    checked: lostAccepted(r),
    'data-focus': 'lost',
    onchange: (e) => {
      if (e.target.checked) r.request.accept_lost_vessels = [...lost];
      else delete r.request.accept_lost_vessels;
      const btn = $('review').querySelector('.apply-btn');
      if (btn) btn.disabled = !r.plan.ready || !lostAccepted(r);
    },
  });
  return h(
    'div',
    { class: 'lost-vessels' },
    lost.map((s) => h('p', { class: 'note bad lost' }, s)),
    h('label', { class: 'tick-line lost-tick' }, tick, ' I understand these vessels will be lost'),
  );
}

function planFooter() {
  const r = S.review;
  const plan = r.plan;
  const sel = (plan.items || []).filter((it) => it.selected);
  let summary = '';
  if (plan.download_bytes > 0) summary = 'Download ' + size(plan.download_bytes);
  else if (sel.some((it) => !takesOut(it))) summary = 'Nothing new to download';
  const label = applyLabel(plan);
  return h(
    'footer',
    { class: 'drawer-foot' },
    'overwrite' in r.request || r.inTheWay ? overwriteTick() : null,
    lostVessels(),
    h(
      'div',
      { class: 'foot-row' },
      h('span', { class: 'foot-summary' }, summary),
      button(label.text, startApply, 'btn primary apply-btn' + (label.takes ? ' takes' : ''), { disabled: !plan.ready || !lostAccepted(r), 'data-focus': 'apply' }),
    ),
  );
}

// Which stage a log line of the apply job names, if any.
function stageOf(line, stages) {
  for (const prefix of ['Installing ', 'Removing ', 'Disabling ', 'Enabling ']) {
    if (!line.startsWith(prefix)) continue;
    const rest = line.slice(prefix.length);
    for (let i = stages.length - 1; i >= 0; i--) {
      const name = stages[i].name;
      if (!rest.startsWith(name)) continue;
      const after = rest.slice(name.length);
      if (/^( \S+)?( \(| before )/.test(after) || /^ \S+$/.test(after)) return i;
    }
  }
  return -1;
}

async function startApply() {
  const r = S.review;
  if (!r || !r.plan) return;
  const stages = (r.plan.items || []).filter((it) => it.selected).map((it) => ({ name: it.name, text: actionText(it) }));
  r.applying = true;
  r.active = -1;
  const d = $('review');
  const stageEls = stages.map((s) => h('li', { class: 'stage' }, h('span', { class: 'stage-dot', 'aria-hidden': 'true' }), h('span', { class: 'stage-name' }, s.name), ' ', h('span', { class: 'stage-action' }, s.text)));
  const bar = h('div', { class: 'progress' }, h('div', { class: 'progress-fill' }));
  bar.firstElementChild.style.width = '3%';
  const log = h('pre', { class: 'log', 'aria-live': 'polite' });
  const status = h('span', { class: 'foot-status' }, 'Starting');
  fill(d, reviewHead(r.title), h('div', { class: 'drawer-body' }, h('ol', { class: 'stages' }, stageEls), bar, log), h('footer', { class: 'drawer-foot' }, h('div', { class: 'foot-row' }, status)));
  focusIn(d, null);
  let job;
  try {
    job = await api('apply', r.request);
  } catch (e) {
    r.applying = false;
    fail(e);
    if (S.review === r) drawPlan();
    return;
  }
  r.jobId = job.id;
  const show = (j) => {
    if (S.review !== r) return;
    bar.firstElementChild.style.width = Math.max(3, (j.progress || 0) * 100) + '%';
    const lines = j.log || [];
    fill(log, lines.map((l) => l + '\n'), j.error ? h('span', { class: 'log-error' }, j.error) : null);
    log.scrollTop = log.scrollHeight;
    status.textContent = lines.length ? lines[lines.length - 1] : j.title;
    const downloading = downloadStatus(j.download);
    if (downloading) status.textContent += ' — ' + downloading;
    let active = -1;
    const done = new Set();
    for (const l of lines) {
      const at = stageOf(l, stages);
      if (at < 0) continue;
      if (active >= 0) done.add(active);
      active = at;
    }
    done.delete(active);
    stageEls.forEach((el, i) => {
      el.classList.toggle('done', done.has(i));
      el.classList.toggle('active', i === active && j.status === 'running');
    });
    r.active = active;
  };
  show(job);
  const end = await peers.followApply(job, r.title, show);
  if (end && S.review === r) await finishApply(r, end, stageEls);
}

// The downloads of a running apply, over all its transfers:
// "12.3 MB of 40.0 MB, 3 of 16 archives".
function downloadStatus(d) {
  if (!d) return '';
  const done = size(d.done) || '0 B';
  const bytes = d.total ? done + ' of ' + size(d.total) : done;
  return d.files > 1 ? bytes + ', ' + count(d.files_done || 0) + ' of ' + plural(d.files, 'archive') : bytes;
}

// Whether applying the same request again could go through: not when the
// folder is another one now, nor when the plan can't be made any more.
async function retryCanPass(r) {
  try {
    const st = await api('state');
    if (!st.current || st.current.path !== r.folder) return false;
    const plan = await api('plan', r.request);
    return !!plan.ready;
  } catch {
    return false;
  }
}

async function finishApply(r, job, stageEls) {
  const foot = $('review').querySelector('.drawer-foot');
  if (job.status === 'done') {
    stageEls.forEach((el) => {
      el.classList.remove('active');
      el.classList.add('done');
    });
    const st = S.state;
    fill(
      foot,
      h(
        'div',
        { class: 'foot-row' },
        h('span', { class: 'foot-status ok' }, 'Done'),
        button('Close', closeReview, 'btn'),
        st && st.current && st.current.can_launch ? button('Launch KSP', peers.launch, 'btn primary') : null,
      ),
    );
    return;
  }
  if (r.active >= 0 && stageEls[r.active]) {
    stageEls[r.active].classList.remove('active');
    stageEls[r.active].classList.add('failed');
  }
  const inTheWay = !!(job.need_overwrite && job.need_overwrite.length);
  if (inTheWay) {
    r.inTheWay = true;
    r.request.overwrite = true;
  }
  const row = h(
    'div',
    { class: 'foot-row' },
    button('Back', () => {
      r.applying = false;
      replan();
    }, 'btn'),
  );
  fill(foot, h('p', { class: 'foot-title bad' }, inTheWay ? 'Files are in the way' : 'Stopped'), h('p', { class: 'foot-error' }, job.error || ''), inTheWay ? overwriteTick() : null, row);
  // A loss found once the downloads were in: Back shows it in the plan, to
  // be accepted there; the same request would only stop again.
  const lost = !!(job.lost_vessels && job.lost_vessels.length);
  if (!lost && (inTheWay || (await retryCanPass(r)))) {
    if (S.review === r) row.append(button(inTheWay ? 'Replace and continue' : 'Try again', startApply, 'btn primary'));
  }
}
