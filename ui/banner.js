// The banner under the top bar: where the index download stands, and a
// button to start it again.
import { $, date } from './dom.js';
import { startRefresh } from './load.js';

function banner(opts) {
  const b = $('banner');
  if (!opts) {
    b.hidden = true;
    return;
  }
  b.hidden = false;
  b.classList.toggle('error', opts.kind === 'error');
  b.classList.toggle('warn', opts.kind === 'warn');
  $('banner-title').textContent = opts.title || '';
  $('banner-detail').textContent = opts.detail || '';
  const bar = $('banner-progress');
  bar.hidden = opts.progress == null;
  if (opts.progress != null) bar.firstElementChild.style.width = Math.max(5, opts.progress * 100) + '%';
  const btn = $('banner-btn');
  btn.hidden = !opts.button;
  btn.textContent = opts.button || '';
  btn.onclick = opts.onclick || null;
}

// What load.js says of the index download: not there yet, downloading,
// failed, kept the copy it had, or nothing to say.
export function showIndex(s) {
  switch (s.step) {
    case 'missing':
      banner({
        title: s.error || 'The mod index has not been downloaded yet.',
        button: 'Download it now',
        onclick: startRefresh,
        kind: s.error ? 'error' : '',
      });
      break;
    case 'downloading': {
      const log = s.job.log || [];
      banner({ title: 'Downloading the mod index', detail: log.length ? log[log.length - 1] : s.job.title, progress: s.job.progress || 0 });
      break;
    }
    case 'failed':
      banner({ title: s.error, button: 'Try again', onclick: startRefresh, kind: 'error' });
      break;
    case 'warned':
      banner({
        title: "The mod index couldn't be updated.",
        detail: s.warning.replace(/^./, (c) => c.toUpperCase()) + '. ' + (s.at ? 'Using the copy from ' + date(s.at) + '.' : 'Using the copy it had.'),
        button: 'Try again',
        onclick: startRefresh,
        kind: 'warn',
      });
      break;
    default:
      banner(null);
  }
}
