// "Copy mod list" in the saves sheet: each format of the picker put on the
// clipboard, read back from the browser's own clipboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, listReady, api, toast, shot } from './harness.mjs';

let t;
before(async () => {
  t = await setup('modlist');
  await t.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: t.server.url });
  await listReady(t.page);
});
after(async () => t && t.teardown());

const sheet = () => t.page.locator('#saves');

// What the clipboard holds now.
const clipboard = () => t.page.evaluate(() => navigator.clipboard.readText());

async function copyAs(format, label) {
  await sheet().getByLabel('Mod list format').selectOption(format);
  await sheet().getByRole('button', { name: 'Copy mod list' }).click();
  const copied = toast(t.page, 'Copied the mod list (' + label + ').');
  await copied.waitFor();
  // The next copy's toast is told apart from this one.
  await copied.click();
  await copied.waitFor({ state: 'detached' }).catch(() => {});
  return clipboard();
}

test('"Copy mod list" copies the list in the format picked', async () => {
  const { page, world } = t;
  // Something else on the clipboard first: what is read back was copied.
  await page.evaluate(() => navigator.clipboard.writeText('before'));
  await page.click('#saves-btn');
  await sheet().getByRole('button', { name: 'Copy mod list' }).waitFor();
  const picker = sheet().getByLabel('Mod list format');
  assert.equal(await picker.inputValue(), 'text');
  assert.deepEqual(await picker.locator('option').evaluateAll((os) => os.map((o) => o.value)), ['text', 'markdown', 'bbcode', 'csv', 'ckan']);
  await sheet().getByRole('button', { name: 'Copy mod list' }).scrollIntoViewIfNeeded();
  await shot(page, 'copy-mod-list');

  const cases = [
    {
      format: 'text',
      label: 'Plain text',
      has: [
        'Game: KSP 1.12.5\nFolder: ' + world.game + '\n\nMods installed with Vexlar (2):\n',
        '- Lib, the [library] (Lib) 1.0, installed automatically\n- X | "Quoted", [b]Mod[/b] (ModX) 1.0\n',
        '\nInstalled by hand (1):\n- Hand|Made (HandMod)\n',
        '\nDLCs (1):\n- BreakingGround-DLC (BreakingGround-DLC) 1.7.1\n',
      ],
    },
    {
      format: 'markdown',
      label: 'Markdown table',
      has: [
        '| Mod | Identifier | Version | Installed |\n| --- | --- | --- | --- |\n',
        '| Lib, the \\[library\\] | Lib | 1.0 | automatically |\n',
        '| X \\| "Quoted", \\[b\\]Mod\\[/b\\] | ModX | 1.0 | by request |\n',
        '| Hand\\|Made | HandMod |\n',
      ],
    },
    {
      format: 'bbcode',
      label: 'BBCode for the KSP forum',
      has: [
        '[b]Game:[/b] KSP 1.12.5\n[b]Folder:[/b] ',
        '\n[spoiler]\n[b]Mods installed with Vexlar (2)[/b]\n[list]\n',
        '[*]X | "Quoted", \uFF3Bb\uFF3DMod\uFF3B/b\uFF3D (ModX) 1.0\n',
        '[*]Lib, the \uFF3Blibrary\uFF3D (Lib) 1.0 [i](installed automatically)[/i]\n',
        '[/list]\n[/spoiler]\n',
      ],
    },
    {
      format: 'csv',
      label: 'CSV for a spreadsheet',
      has: [
        'kind,name,identifier,version,automatic\r\n',
        'mod,"Lib, the [library]",Lib,1.0,yes\r\nmod,"X | ""Quoted"", [b]Mod[/b]",ModX,1.0,no\r\n',
        'hand-installed,Hand|Made,HandMod,,\r\ndlc,BreakingGround-DLC,BreakingGround-DLC,1.7.1,\r\n',
      ],
    },
  ];
  for (const c of cases) {
    const text = await copyAs(c.format, c.label);
    for (const part of c.has) assert.ok(text.includes(part), c.format + ' lacks ' + JSON.stringify(part) + ' in ' + JSON.stringify(text));
    // What was copied is the program's list in that format, whole.
    const answer = await api(page, 'modpack/list?format=' + c.format);
    assert.equal(answer.status, 200);
    assert.equal(text, JSON.parse(answer.body).text, c.format);
  }

  const pack = JSON.parse(await copyAs('ckan', 'CKAN modpack file'));
  assert.equal(pack.kind, 'metapackage');
  assert.deepEqual(pack.depends, [{ name: 'ModX', version: '1.0' }]);

  // The sheet drawn again keeps the format picked.
  await sheet().getByRole('button', { name: 'Close' }).click();
  await page.click('#saves-btn');
  await sheet().getByRole('button', { name: 'Copy mod list' }).waitFor();
  assert.equal(await sheet().getByLabel('Mod list format').inputValue(), 'ckan');
});
