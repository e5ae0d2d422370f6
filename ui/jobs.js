// Applies run on whatever the drawer does: each is followed to its end here,
// shown in the top bar while it runs, and its end always says so in a toast.
import { pollJob } from './api.js';
import { $, h, fill } from './dom.js';
import { S } from './state.js';
import { toast, fail } from './toasts.js';
import { reload } from './load.js';

// Job id: { title, view, watchers, done (a promise of the last view) }.
const followed = new Map();
// The list's redraw, handed over by app.js.
let peers = null;

export function wireJobs(calls) {
  peers = calls;
}

function drawIndicator() {
  const box = $('jobs');
  const jobs = [...followed.values()];
  box.hidden = jobs.length === 0;
  if (!jobs.length) return fill(box);
  const j = jobs[0];
  const progress = Math.max(3, Math.round((j.view.progress || 0) * 100));
  const bar = h('span', { class: 'progress' }, h('span', { class: 'progress-fill' }));
  bar.firstElementChild.style.width = progress + '%';
  const more = jobs.length > 1 ? ' and ' + (jobs.length - 1) + ' more' : '';
  fill(box, h('span', { class: 'jobs-title' }, j.title + more), bar);
  box.title = j.title + ': ' + progress + '%';
}

// Follows an apply job until it ends; onView sees every answer. Resolves with
// the last view, or null when the job could not be followed.
export function followApply(job, title, onView) {
  let f = followed.get(job.id);
  if (!f) {
    f = { title, view: job, watchers: [] };
    followed.set(job.id, f);
    f.done = pollJob(job.id, (v) => {
      f.view = v;
      drawIndicator();
      for (const w of f.watchers) w(v);
    })
      .then((end) => {
        if (end.status === 'done') {
          toast(f.title + ': done.');
          S.ticked.clear();
          peers.renderList();
        } else {
          toast(f.title + ': ' + (end.error || 'failed'), true);
        }
        return end;
      })
      .catch((e) => {
        fail(e);
        return null;
      })
      .finally(() => {
        followed.delete(job.id);
        drawIndicator();
        reload().catch(fail);
      });
    drawIndicator();
  }
  if (onView) f.watchers.push(onView);
  return f.done;
}

// Applies the state lists as running (after a reload of the page, for one).
export function followRunning(jobs) {
  for (const j of jobs || []) {
    if (j.status === 'running' && !/index/i.test(j.title || '') && !followed.has(j.id)) followApply(j, j.title);
  }
}
