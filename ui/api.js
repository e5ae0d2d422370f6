// The local API: every call carries the token the server wrote into the page.

const TOKEN = document.querySelector('meta[name="vexlar-token"]').content;
const STOPPED = 'Vexlar has stopped running. Start it again and reload this page.';
const UNEXPECTED = 'Unexpected answer from Vexlar.';
const POLL_MS = 500;
const PING_MS = 3000;

export async function api(endpoint, body) {
  const init = { headers: { 'X-Vexlar-Token': TOKEN } };
  if (body !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch('/api/' + endpoint, init);
  } catch {
    throw new Error(STOPPED);
  }
  let data;
  try {
    data = await res.json();
  } catch {
    data = { error: UNEXPECTED };
  }
  if (!res.ok) throw new Error((data && data.error) || res.statusText);
  if (data && typeof data === 'object' && !Array.isArray(data) && data.error === UNEXPECTED) throw new Error(data.error);
  return data;
}

// Polls a job every 500 ms while it runs; resolves with its last view.
export function pollJob(id, onView) {
  return new Promise((resolve, reject) => {
    const tick = async () => {
      let job;
      try {
        job = await api('job?id=' + encodeURIComponent(id));
      } catch (e) {
        reject(e);
        return;
      }
      onView(job);
      if (job.status === 'running') setTimeout(tick, POLL_MS);
      else resolve(job);
    };
    tick();
  });
}

// Keeps the program alive while the page is open: a ping now and every 3
// seconds, and a bye that outlives the page when it goes for good.
export function heartbeat() {
  const ping = () => api('ping', {}).catch(() => {});
  ping();
  setInterval(ping, PING_MS);
  window.addEventListener('pagehide', (e) => {
    if (e.persisted) return;
    try {
      fetch('/api/bye', {
        method: 'POST',
        keepalive: true,
        headers: { 'X-Vexlar-Token': TOKEN, 'Content-Type': 'application/json' },
        body: '{}',
      }).catch(() => {});
    } catch {
      // the page is going away; nothing to tell
    }
  });
}
