// A first start: the welcome overlay, adding a game folder, the index
// banner, exporting with nothing installed, settings that start a refresh,
// the folder dialog, and a reload that keeps the program alive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, mkdtempSync, rmSync, chmodSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setup, toast, api, focusInside, windows, buildDir } from './harness.mjs';

// The browser's own network log: the bye of a closing page is sent by the
// browser after the page is gone, where no page-level event reports it.
const logDir = mkdtempSync(path.join(tmpdir(), 'vexlar-netlog-'));
const netLog = path.join(logDir, 'net.json');

// A stand-in folder dialog first on the program's PATH: it records its
// arguments and answers with the folder written in dialog/answer, or is
// cancelled (exit 1) when that is empty. On Linux a zenity script; on
// Windows the build's stand-in program as powershell.exe, which prints what
// its .out file holds.
const dialogDir = path.join(logDir, 'dialog');
mkdirSync(dialogDir);
const dialogAnswer = path.join(dialogDir, 'answer');
const dialogArgs = path.join(dialogDir, 'args');
const powershell = path.join(dialogDir, 'powershell.exe');
if (windows) copyFileSync(path.join(buildDir, 'tests', 'vexlar_stand_in.exe'), powershell);
writeFileSync(
  path.join(dialogDir, 'zenity'),
  `#!/bin/sh\nprintf '%s\\n' "$@" > '${dialogArgs}'\nanswer=$(cat '${dialogAnswer}')\n[ -n "$answer" ] || exit 1\nprintf '%s\\n' "$answer"\n`,
);
chmodSync(path.join(dialogDir, 'zenity'), 0o755);
// A folder of this machine as the program names it: under Wine, the host's
// root is the Z: drive.
const programPath = (p) => (windows ? 'Z:' + p.replaceAll('/', '\\') : p);
// The dialog's answer: a folder, or '' for a cancelled dialog.
function answerDialog(folder) {
  if (windows) {
    writeFileSync(powershell + '.out', folder ? programPath(folder) : '');
    writeFileSync(powershell + '.status', folder ? '0' : '1');
  } else {
    writeFileSync(dialogAnswer, folder ? folder + '/\n' : '');
  }
}
// The arguments the dialog was started with, one per line.
const dialogWasGiven = () =>
  readFileSync(windows ? powershell + '.args' : dialogArgs, 'utf8').split('\n').filter(Boolean);

let t;
before(async () => {
  t = await setup('fresh', 1400, 900, ['--log-net-log=' + netLog, '--net-log-capture-mode=Default'], {
    PATH: windows ? programPath(dialogDir) : dialogDir + ':' + process.env.PATH,
  });
});
after(() => rmSync(logDir, { recursive: true, force: true }));
after(async () => t && t.teardown());

test('the welcome overlay; a detected folder; adding folders', async () => {
  const { page, world } = t;
  const welcome = page.locator('#welcome');
  await welcome.waitFor();
  assert.equal(await welcome.locator('h1').textContent(), 'Welcome to Vexlar');
  assert.equal(await welcome.locator('.welcome-found').textContent(), 'No Steam install was found automatically.');
  assert.equal(await page.locator('#folder-name').textContent(), 'No game folder');
  assert.equal(await page.locator('#list .row').count(), 0);
  for (const n of await page.locator('.rail-count').allTextContents()) assert.equal(n, '0');
  assert.equal(await page.locator('#search').getAttribute('placeholder'), 'Search mods');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'welcome-path');
  // The overlay keeps the keyboard while it is open.
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.ok(await focusInside(page, '#welcome .welcome-card'), key);
  }

  // Steam gets the game; the page finds it on its next load.
  await world.send('steam');
  await page.reload();
  const found = welcome.locator('.found');
  await found.waitFor();
  assert.equal(await found.locator('strong').textContent(), 'Use this install');
  assert.equal(await found.locator('.path').textContent(), world.steam);
  await found.click();
  await toast(page, 'Managing Steam KSP (KSP 1.12.5).').waitFor();
  assert.equal(await welcome.isVisible(), false);
  assert.equal(await page.locator('#folder-version').textContent(), 'KSP 1.12.5');

  // A second folder by its typed path, through the folder menu.
  await page.click('#folder-btn');
  await page.locator('#menu').getByRole('menuitem', { name: 'Type a folder path' }).click();
  const modal = page.locator('#modal .modal');
  assert.match(await modal.innerText(), /Paste the full path of your Kerbal Space Program folder:/);
  await modal.locator('input').fill('  ' + world.other + '  ');
  await page.keyboard.press('Enter');
  await toast(page, 'Managing Other KSP (KSP 1.11.2).').waitFor();
  assert.equal(await page.locator('#folder-name').textContent(), 'Other KSP');
  assert.equal(await page.locator('#folder-version').textContent(), 'KSP 1.11.2');
  await page.click('#folder-btn');
  assert.equal(await page.locator('#menu .menu-item.folder').count(), 2);
  assert.match(await page.locator('#menu .menu-item.current').textContent(), /^Other KSP/);
  await page.keyboard.press('Escape');
});

test('the index banner shows the download and ends with "Mod index is up to date."', async () => {
  const { page } = t;
  // Record what the banner says while the job runs, however quick it is.
  await page.evaluate(() => {
    window.__banner = [];
    new MutationObserver(() => {
      const b = document.getElementById('banner');
      if (!b.hidden) window.__banner.push(document.getElementById('banner-title').textContent);
    }).observe(document.getElementById('banner'), { attributes: true, childList: true, subtree: true, characterData: true });
  });
  await page.click('#refresh-btn');
  await toast(page, 'Mod index is up to date.').waitFor();
  assert.ok((await page.evaluate(() => window.__banner)).includes('Downloading the mod index'));
  assert.equal(await page.locator('#banner').isVisible(), false);
  // Lonely is made for 1.12, the folder is 1.11: listed under Incompatible.
  await page.click('[data-filter="f:incompatible"]');
  await page.locator('.row[data-id="Lonely"]').waitFor();
  await page.click('[data-filter="f:compatible"]');
  assert.equal(await page.locator('.list-empty').textContent(), 'Nothing here.');
});

test('export with nothing installed: an error toast and no file', async () => {
  const { page } = t;
  let downloads = 0;
  page.on('download', () => downloads++);
  await page.click('#folder-btn');
  await page.locator('#menu').getByRole('menuitem', { name: 'Export installed mods to a file' }).click();
  await toast(page, 'Nothing to export: no mods are installed by Vexlar in this game folder.').waitFor();
  assert.match(await toast(page, 'Nothing to export').getAttribute('class'), /error/);
  assert.equal(downloads, 0);
});

test('settings saved with an emptied address list start a refresh', async () => {
  const { page } = t;
  await page.click('#settings-btn');
  const modal = page.locator('#modal .modal');
  await modal.waitFor();
  assert.equal(await modal.locator('h2').textContent(), 'Settings');
  assert.match(await modal.innerText(), /Your game is KSP 1\.11\.2 \(read from readme\.txt\)/);
  assert.match(await modal.innerText(), /Count every 1\.11\.x release as compatible \(recommended\)/);
  // Adding a known repository appends its address and takes its button away.
  const adds = modal.locator('.repo-adds button');
  const before = await adds.count();
  assert.ok(before > 0);
  await adds.first().click();
  assert.equal(await adds.count(), before - 1);
  assert.equal((await modal.locator('textarea').inputValue()).split('\n').length, 2);
  await modal.locator('textarea').fill('');
  const saved = page.waitForRequest((r) => r.url().endsWith('/api/settings'));
  const refresh = page.waitForRequest((r) => r.url().endsWith('/api/refresh'));
  await modal.getByRole('button', { name: 'Save' }).click();
  assert.deepEqual((await saved).postDataJSON(), { repos: [], same_patch: true, compat_versions: [] });
  await refresh;
  await toast(page, 'Settings saved.').waitFor();
  assert.equal(await page.locator('#modal').isVisible(), false);
  // The default list now stands in the configuration. Its download goes
  // nowhere from here (the test's proxy is closed), so the banner offers
  // to try again.
  const state = JSON.parse((await api(page, 'state')).body);
  assert.ok(state.settings.repos.length > 0 && !state.settings.repos.some((r) => r.startsWith('http://127.0.0.1')));
  await page.locator('#banner-btn', { hasText: 'Try again' }).waitFor({ timeout: 120000 });
});

test('how old the index may grow before a start looks for new releases is a setting', async () => {
  const { page } = t;
  const hours = () => page.getByLabel('Hours between index checks');
  await page.click('#settings-btn');
  const modal = page.locator('#modal .modal');
  await modal.waitFor();
  assert.match(await modal.locator('.checks').innerText(), /^Look for new releases at start when the last look is\s+hours old or older \(0: never\)\./);
  assert.equal(await hours().inputValue(), '24');
  await hours().fill('6');
  const saved = page.waitForRequest((r) => r.url().endsWith('/api/settings'));
  await modal.getByRole('button', { name: 'Save' }).click();
  assert.equal((await saved).postDataJSON().refresh_after_hours, 6);
  await toast(page, 'Settings saved.').waitFor();
  assert.equal(JSON.parse((await api(page, 'state')).body).settings.refresh_after_hours, 6);
  await page.click('#settings-btn');
  await modal.waitFor();
  assert.equal(await hours().inputValue(), '6');
  // Unchanged, it is not sent.
  const again = page.waitForRequest((r) => r.url().endsWith('/api/settings'));
  await modal.getByRole('button', { name: 'Save' }).click();
  assert.equal('refresh_after_hours' in (await again).postDataJSON(), false);
  await toast(page, 'Settings saved.').last().waitFor();
});

test('the folder dialog: a chosen folder is added and selected; a cancelled one changes nothing', async () => {
  const { page, world } = t;
  const third = path.join(logDir, 'Games', 'Third KSP');
  mkdirSync(path.join(third, 'GameData', 'Squad'), { recursive: true });
  writeFileSync(path.join(third, 'readme.txt'), 'Version 1.12.3\n');
  const addAnother = async () => {
    await page.click('#folder-btn');
    await page.locator('#menu').getByRole('menuitem', { name: 'Add another game folder' }).click();
  };

  answerDialog(third);
  await addAnother();
  await toast(page, 'Managing Third KSP (KSP 1.12.3).').waitFor();
  assert.equal(await page.locator('#folder-name').textContent(), 'Third KSP');
  const given = dialogWasGiven();
  if (windows) {
    assert.deepEqual(given.slice(0, 3), ['-NoProfile', '-STA', '-Command']);
    assert.match(given[3], /FolderBrowserDialog.*'Choose your Kerbal Space Program folder'/);
  } else {
    assert.deepEqual(given, ['--file-selection', '--directory', '--title=Choose your Kerbal Space Program folder']);
  }
  const folders = () => api(page, 'state').then((r) => JSON.parse(r.body).instances.map((i) => i.path));
  const added = await folders();
  assert.ok(added.includes(programPath(third)), JSON.stringify(added));

  answerDialog('');
  await addAnother();
  await toast(page, 'no folder chosen').waitFor();
  assert.equal(await page.locator('#folder-name').textContent(), 'Third KSP');
  assert.deepEqual(await folders(), added);
  assert.equal((await api(page, 'instance/select', { path: world.other })).status, 200);
});

test('a reload sends bye, then pings again, and the program stays', async () => {
  const { page, server } = t;
  const token = await page.locator('meta[name="vexlar-token"]').getAttribute('content');
  const pinged = page.waitForRequest((r) => r.url().endsWith('/api/ping'));
  await page.reload();
  await pinged;
  await page.locator('#folder-name', { hasText: 'Other KSP' }).waitFor();
  // Closing the browser writes out its network log.
  await t.browser.close();
  const log = readFileSync(netLog, 'utf8');
  const bye = log.indexOf(server.url + '/api/bye');
  assert.ok(bye >= 0, 'the page sent bye');
  assert.ok(log.indexOf(server.url + '/api/ping', bye) > bye, 'and pinged after it');
  // The program is still there.
  assert.ok(server.alive());
  const res = await fetch(server.url + '/api/state', { headers: { 'X-Vexlar-Token': token } });
  assert.equal(res.status, 200);
});
