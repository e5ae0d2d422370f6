// Starts a test world, the real program in serve mode on it, and Debian's
// chromium driven by Playwright: every answer the page gets comes from the
// real program.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = path.resolve(process.env.VEXLAR_BUILD || path.join(here, '..', '..', 'build', 'test'));
// Screenshots go beside the build, or where VEXLAR_SHOTS names.
export const shotDir = process.env.VEXLAR_SHOTS ? path.resolve(process.env.VEXLAR_SHOTS) : path.join(buildDir, 'page-screenshots');
const browserBin = process.env.VEXLAR_CHROMIUM || '/usr/bin/chromium';
// A Windows build (vexlar.exe) runs under Wine, in the build folder's prefix.
export const windows = existsSync(path.join(buildDir, 'tests', 'vexlar_page_world.exe'));
const worldBin = path.join(buildDir, 'tests', windows ? 'vexlar_page_world.exe' : 'vexlar_page_world');
const wineRun = path.join(here, '..', '..', 'cmake', 'wine-run');
const wineArgs = ['--prefix', path.join(buildDir, 'wine')];

// Starts a program of the build: under Wine when it is a Windows one.
function start(bin, args, options) {
  return windows ? spawn(wineRun, [...wineArgs, bin, ...args], options) : spawn(bin, args, options);
}

function firstLine(child, test, seconds, rl = createInterface({ input: child.stdout })) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no answer in ' + seconds + ' s')), seconds * 1000);
    const onLine = (line) => {
      if (!test(line)) return;
      clearTimeout(timer);
      rl.off('line', onLine);
      resolve(line);
    };
    rl.on('line', onLine);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error('exited with ' + code));
    });
  });
}

// A world made by the C++ helper; it lives until stop().
export async function startWorld(scenario) {
  assert.ok(existsSync(worldBin), 'build the tests first: ' + worldBin);
  const child = start(worldBin, [scenario], { stdio: ['pipe', 'pipe', 'inherit'] });
  const rl = createInterface({ input: child.stdout });
  const info = JSON.parse(await firstLine(child, (l) => l.startsWith('{'), 300, rl));
  // Asks the helper to change the world; it answers "ok" when done.
  info.send = async (command) => {
    const done = firstLine(child, (l) => l === 'ok', 60, rl);
    child.stdin.write(command + '\n');
    await done;
  };
  info.stop = () => {
    child.stdin.end();
    return new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
  };
  return info;
}

// `vexlar serve -port 0` in the world's home, or the program with other
// arguments. Outside addresses (the default repositories) go to a closed
// loopback proxy, so a test can never reach past this machine.
export async function startServer(world, extraEnv = {}, args = ['serve', '-port', '0']) {
  // Under Wine the world's variables go through env_run alone: a Windows
  // PATH would leave the Linux side without wine.
  const env = {
    ...process.env,
    ...(windows ? {} : { ...world.env, ...extraEnv }),
    https_proxy: 'http://127.0.0.1:9',
    HTTPS_PROXY: 'http://127.0.0.1:9',
    http_proxy: 'http://127.0.0.1:9',
    HTTP_PROXY: 'http://127.0.0.1:9',
    no_proxy: '127.0.0.1,localhost',
    NO_PROXY: '127.0.0.1,localhost',
  };
  // Under Wine the world's folders reach the program only from a Windows
  // program (Wine puts its own profile folders in what Linux passes).
  const child = windows
    ? start(
        path.join(buildDir, 'tests', 'vexlar_env_run.exe'),
        [...Object.entries({ ...world.env, ...extraEnv }).map(([k, v]) => `${k}=${v}`), '--', world.bin, ...args],
        { env, stdio: ['ignore', 'pipe', 'pipe'] },
      )
    : spawn(world.bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const line = await firstLine(child, (l) => l.startsWith('Vexlar is running at '), 300);
  const url = line.slice('Vexlar is running at '.length).trim().replace(/\/$/, '');
  return {
    url,
    child,
    stderr: () => err,
    alive: () => child.exitCode === null && child.signalCode === null,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.on('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}

export async function openBrowser(width = 1400, height = 900, extraArgs = []) {
  const profile = mkdtempSync(path.join(tmpdir(), 'vexlar-page-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: browserBin,
    headless: true,
    viewport: { width, height },
    acceptDownloads: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(60000);
  let closed = false;
  return {
    context,
    page,
    profile,
    close: async () => {
      if (closed) return;
      closed = true;
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// World, server and browser together, with the page loaded; serverEnv is set
// on top of the program's environment.
export async function setup(scenario, width = 1400, height = 900, browserArgs = [], serverEnv = {}) {
  const world = await startWorld(scenario);
  if (world.skip) {
    await world.stop();
    return { skip: world.skip };
  }
  const server = await startServer(world, serverEnv);
  const browser = await openBrowser(width, height, browserArgs);
  const errors = [];
  browser.page.on('pageerror', (e) => errors.push(String(e)));
  // The server sends a content policy that allows only the page's own files:
  // anything the page does that the policy refuses fails the test.
  browser.page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) errors.push(m.text());
  });
  await browser.page.goto(server.url);
  return {
    world,
    server,
    browser,
    page: browser.page,
    errors,
    async teardown() {
      await browser.close();
      await server.stop();
      await world.stop();
      assert.deepEqual(errors, [], 'the page threw');
      assert.ok(!/Sanitizer/.test(server.stderr()), server.stderr());
    },
  };
}

// The API as the page uses it, for checks from the outside.
export async function api(page, endpoint, body) {
  return page.evaluate(
    async ([endpoint, body]) => {
      const token = document.querySelector('meta[name="vexlar-token"]').content;
      const init = { headers: { 'X-Vexlar-Token': token } };
      if (body !== undefined) {
        init.method = 'POST';
        init.body = JSON.stringify(body);
      }
      const res = await fetch('/api/' + endpoint, init);
      return { status: res.status, body: await res.text() };
    },
    [endpoint, body],
  );
}

export async function shot(page, name) {
  mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: path.join(shotDir, name + '.png'), animations: 'disabled' });
}

export const toast = (page, text) => page.locator('.toast', { hasText: text });

// Waits for the list to be drawn from the downloaded index.
export async function listReady(page) {
  await page.locator('#list .row').first().waitFor();
}

export const row = (page, id) => page.locator(`.row[data-id="${id}"]`);
export const railCount = async (page, key) => Number((await page.locator(`[data-filter="${key}"] .rail-count`).textContent()).replace(/\D/g, ''));

// Holds the answers of one API route (the real answers, fetched at once)
// until release() is called: the page's look while it waits for them.
export async function holdAnswers(page, endpoint) {
  let open;
  const gate = new Promise((r) => (open = r));
  const matches = (url) => new URL(url).pathname === '/api/' + endpoint;
  // A page that went on meanwhile (reloaded, say) no longer wants the answer.
  const handler = async (route) => {
    try {
      const response = await route.fetch();
      await gate;
      await route.fulfill({ response });
    } catch {
      await route.abort().catch(() => {});
    }
  };
  await page.route(matches, handler);
  return {
    release: async () => {
      open();
      await page.unroute(matches, handler);
    },
  };
}

// The shown texts under a root whose contrast with what is behind them is
// below 4.5:1 (controls that are switched off are left out, as the
// guidelines do).
export async function lowContrast(page, root = 'body') {
  return page.evaluate((rootSel) => {
    const parse = (c) => {
      const m = /rgba?\(([^)]+)\)/.exec(c);
      if (!m) return null;
      const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
      return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
    };
    const over = (fg, bg) => ({ r: fg.r * fg.a + bg.r * (1 - fg.a), g: fg.g * fg.a + bg.g * (1 - fg.a), b: fg.b * fg.a + bg.b * (1 - fg.a), a: 1 });
    const lum = (c) => {
      const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
    };
    const background = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const c = parse(getComputedStyle(e).backgroundColor);
        if (c && c.a > 0) {
          layers.push(c);
          if (c.a >= 1) break;
        }
      }
      let bg = parse(getComputedStyle(document.body).backgroundColor);
      for (const l of layers.reverse()) bg = over(l, bg);
      return bg;
    };
    const opacity = (el) => {
      let o = 1;
      for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
      return o;
    };
    const out = [];
    for (const el of document.querySelector(rootSel).querySelectorAll('*')) {
      if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
      if (!el.getClientRects().length || getComputedStyle(el).visibility === 'hidden') continue;
      if (el.closest('button:disabled, input:disabled, .visually-hidden, [aria-hidden="true"]')) continue;
      const fg = parse(getComputedStyle(el).color);
      fg.a *= opacity(el);
      const bg = background(el);
      const a = lum(over(fg, bg));
      const b = lum(bg);
      const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      if (ratio < 4.5) out.push(`${el.className || el.tagName}: "${el.textContent.trim().slice(0, 30)}" ${ratio.toFixed(2)}`);
    }
    return out;
  }, root);
}

// Whether the focus is inside the element the selector finds.
export const focusInside = (page, selector) => page.evaluate((s) => document.querySelector(s).contains(document.activeElement), selector);

// Two boxes share some area.
export const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// Types a search and waits until the list shows it whole (the page filters
// after a short pause in typing, and draws long lists in steps).
export async function search(page, text) {
  await page.fill('#search', text);
  await page.waitForFunction((t) => {
    const list = document.getElementById('list');
    return [undefined, t].includes(list.dataset.search) && !list.hasAttribute('aria-busy');
  }, text);
}

// Presses "Show 400 more" and waits until the rows it adds are all drawn.
export async function showMore(page) {
  await page.click('.more button');
  await page.locator('#list:not([aria-busy])').waitFor({ state: 'attached' });
}
