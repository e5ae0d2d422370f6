// Files from outside the index: "Install from a file…" in the saves sheet
// (a release's own .ckan file or a modpack), "Add downloaded archives…" and
// the cache limit in the settings, and a window opened with a .ckan file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, chmodSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setup, startServer, openBrowser, toast, api, windows, buildDir } from './harness.mjs';

// A stand-in folder dialog first on the program's PATH, as in the start
// tests: it answers with the folder written for it (the program's own form
// of the path). On Windows the build's stand-in program as powershell.exe.
const dialogDir = mkdtempSync(path.join(tmpdir(), 'vexlar-files-dialog-'));
const dialogAnswer = path.join(dialogDir, 'answer');
const powershell = path.join(dialogDir, 'powershell.exe');
if (windows) copyFileSync(path.join(buildDir, 'tests', 'vexlar_stand_in.exe'), powershell);
writeFileSync(path.join(dialogDir, 'zenity'), `#!/bin/sh\nanswer=$(cat '${dialogAnswer}')\n[ -n "$answer" ] || exit 1\nprintf '%s\\n' "$answer"\n`);
chmodSync(path.join(dialogDir, 'zenity'), 0o755);
function answerDialog(folder) {
  if (windows) {
    writeFileSync(powershell + '.out', folder);
    writeFileSync(powershell + '.status', '0');
  } else {
    writeFileSync(dialogAnswer, folder + '\n');
  }
}
const hostDir = (p) => (windows ? 'Z:' + p.replaceAll('/', '\\') : p);
const join = (...parts) => (windows ? path.win32.join(...parts) : path.join(...parts));

let t;
before(async () => {
  t = await setup('files', 1400, 900, [], { PATH: windows ? hostDir(dialogDir) : dialogDir + ':' + process.env.PATH });
  await t.page.locator('#folder-name', { hasText: 'KSP' }).waitFor();
});
after(async () => t && t.teardown());
after(() => rmSync(dialogDir, { recursive: true, force: true }));

const drawer = () => t.page.locator('#review');
const state = async () => JSON.parse((await api(t.page, 'state')).body);
const release = () => ({
  spec_version: 1,
  identifier: 'FromFile',
  version: '2.0',
  name: 'From File',
  abstract: 'Not in any repository',
  ksp_version: '1.12',
  download: t.world.repo.replace(/\/meta\.tar\.gz$/, '/files/FromFile-2.0.zip'),
  depends: [{ name: 'Lib' }],
});

async function chooseFromSheet(name, body) {
  const { page } = t;
  if (!(await page.locator('#saves').isVisible())) await page.click('#saves-btn');
  const choosing = page.waitForEvent('filechooser');
  await page.locator('#saves').getByText('Install from a file…').click();
  await (await choosing).setFiles({ name, mimeType: 'application/json', buffer: Buffer.from(body) });
}

test('Install from a file…: a release opens the install review with what it needs', async () => {
  const { page } = t;
  await chooseFromSheet('FromFile-2.0.ckan', JSON.stringify(release()));
  await drawer().locator('h2', { hasText: 'Install From File' }).waitFor();
  assert.equal(await page.locator('#saves').isVisible(), false);
  const apply = drawer().locator('.apply-btn', { hasText: 'Install 2 mods' });
  await apply.waitFor();
  assert.deepEqual(await drawer().locator('.plan-item').evaluateAll((els) => els.map((e) => e.dataset.id)), ['FromFile', 'Lib']);
  await apply.click();
  await drawer().locator('.foot-status.ok', { hasText: 'Done' }).waitFor({ timeout: 120000 });
  await drawer().locator('footer').getByRole('button', { name: 'Close' }).click();
  const st = await state();
  assert.equal(st.counts.installed, 2);
  const mod = JSON.parse((await api(page, 'mod?id=FromFile')).body);
  assert.equal(mod.installed, '2.0', JSON.stringify(mod));
});

test('Install from a file…: a modpack opens the modpack review; a file that is neither says so', async () => {
  const { page } = t;
  const pack = { spec_version: 1, identifier: 'pack', name: 'Shared pack', kind: 'metapackage', version: '1', depends: [{ name: 'Extra' }] };
  await chooseFromSheet('shared.ckan', JSON.stringify(pack));
  await drawer().locator('h2', { hasText: 'Install Shared pack' }).waitFor();
  await drawer().locator('.apply-btn', { hasText: 'Install 1 mod' }).waitFor();
  await drawer().getByRole('button', { name: 'Close' }).click();
  await chooseFromSheet('broken.ckan', '{"identifier": "NoVersion"}');
  await toast(page, "that file isn't a mod release or a modpack Vexlar can read").waitFor();
  assert.equal(await drawer().isVisible(), false);
  await page.keyboard.press('Escape');
});

test('Add downloaded archives… puts the zips the index knows into the cache', async () => {
  const { page } = t;
  // What the installs so far downloaded goes first, so the count is the import's.
  assert.equal((await api(page, 'cache/clear', {})).status, 200);
  answerDialog(join(t.world.home, 'Downloads', 'zips'));
  await page.click('#settings-btn');
  const modal = page.locator('#modal .modal');
  await modal.waitFor();
  await modal.getByRole('button', { name: 'Add downloaded archives…' }).click();
  await toast(page, '1 archive matched a release of the index, 1 archive matched none.').waitFor();
  assert.equal(await page.locator('#modal').isVisible(), false);
  const st = await state();
  assert.equal(st.cache.files, 1);
  // Installing it now takes the archive from the cache.
  const plan = JSON.parse((await api(page, 'plan', { install: [{ id: 'Hashed' }] })).body);
  assert.equal(plan.items[0].cached, true, JSON.stringify(plan.items[0]));
});

test('the download cache limit is a setting, none by default', async () => {
  const { page } = t;
  const limit = () => page.getByLabel('Download cache limit in MB');
  await page.click('#settings-btn');
  await page.locator('#modal .modal').waitFor();
  assert.equal(await limit().inputValue(), '0');
  await limit().fill('500');
  const saved = page.waitForRequest((r) => r.url().endsWith('/api/settings'));
  await page.locator('#modal').getByRole('button', { name: 'Save' }).click();
  assert.equal((await saved).postDataJSON().cache_limit_mb, 500);
  await toast(page, 'Settings saved.').waitFor();
  assert.equal((await state()).settings.cache_limit_mb, 500);
  await page.click('#settings-btn');
  assert.equal(await limit().inputValue(), '500');
  // Unchanged, it isn't sent.
  const again = page.waitForRequest((r) => r.url().endsWith('/api/settings'));
  await page.locator('#modal').getByRole('button', { name: 'Save' }).click();
  assert.equal('cache_limit_mb' in (await again).postDataJSON(), false);
});

// The desktop opens a .ckan file with the program: the window starts at the
// file's review. A stand-in browser takes the window's address and exits;
// this test's browser opens the page in its place. The program starts as a
// first start does, with the index still to download (and the server slow
// to send it): the review opens once the index is there.
test('a window opened with a .ckan file starts at its review', async () => {
  const stand = mkdtempSync(path.join(tmpdir(), 'vexlar-files-browser-'));
  const file = path.join(stand, 'Opened.ckan');
  writeFileSync(file, JSON.stringify({ ...release(), identifier: 'Opened', name: 'Opened Mod', version: '1.0' }));
  let server, browser;
  try {
    if (windows) {
      copyFileSync(path.join(buildDir, 'tests', 'vexlar_stand_in.exe'), path.join(stand, 'chromium.exe'));
    } else {
      writeFileSync(path.join(stand, 'chromium'), '#!/bin/sh\nexit 0\n');
      chmodSync(path.join(stand, 'chromium'), 0o755);
    }
    await t.world.send('forget-index');
    await t.world.send('slow');
    server = await startServer(t.world, { PATH: windows ? hostDir(stand) : stand + ':' + process.env.PATH }, [hostDir(file), '-port', '0']);
    browser = await openBrowser();
    await browser.page.goto(server.url);
    const review = browser.page.locator('#review');
    await review.locator('h2', { hasText: 'Install Opened Mod' }).waitFor();
    await review.locator('.apply-btn', { hasText: /^Install \d+ mods?$/ }).waitFor();
    const ids = await review.locator('.plan-item').evaluateAll((els) => els.map((e) => e.dataset.id));
    assert.equal(ids[0], 'Opened', ids.join());
    // Loaded again, the page doesn't open it a second time.
    await browser.page.reload();
    await browser.page.locator('#folder-name', { hasText: 'KSP' }).waitFor();
    await browser.page.locator('#list .row').first().waitFor();
    assert.equal(await review.isVisible(), false);
  } finally {
    if (browser) await browser.close();
    if (server) await server.stop();
    rmSync(stand, { recursive: true, force: true });
  }
});
