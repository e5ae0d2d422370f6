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
export const shotDir = path.join(buildDir, 'page-screenshots');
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

// `vexlar serve -port 0` in the world's home. Outside addresses (the
// default repositories) go to a closed loopback proxy, so a test can never
// reach past this machine.
export async function startServer(world, extraEnv = {}) {
  const env = {
    ...process.env,
    ...world.env,
    ...extraEnv,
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
        [...Object.entries({ ...world.env, ...extraEnv }).map(([k, v]) => `${k}=${v}`), '--', world.bin, 'serve', '-port', '0'],
        { env, stdio: ['ignore', 'pipe', 'pipe'] },
      )
    : spawn(world.bin, ['serve', '-port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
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
