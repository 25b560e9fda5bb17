// Fifty galleries made in a row from the New note dialog in the real application: each opens on its empty state,
// never on the service's "Node not found". Every fifth create is held at the stand-in, so that gallery opens while
// its create still waits in the outbox, the way a slow network leaves it.
//
//   QM_APP=… QM_STANDIN=… QM_POLKIT_AUTHORITY=… node --test tests/e2e/gallery-create.e2e.test.mjs

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  openApp,
  removeHome,
  signInThroughScreen,
  standInControl,
  startKeyring,
  startPolkitAuthority,
} from './harness.mjs';

const USERNAME = 'gallery_create_e2e';
const PASSWORD = 'correct horse battery staple';
const GALLERIES = 50;

let keyring;
let authority;
let app;
let home;

before(async () => {
  keyring = await startKeyring();
  authority = await startPolkitAuthority();
  app = await openApp({ test: 'gallery-create', env: { ...keyring.env, ...authority.env }, keepHome: true });
  home = app.home;
  await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     await client.auth.register(args[0], args[1], { email: args[0] + '@example.test' });
     await client.auth.logout().catch(() => undefined);
     return true;`,
    [USERNAME, PASSWORD],
  );
  await signInThroughScreen(app, { identifier: USERNAME, password: PASSWORD });
});

after(async () => {
  await app?.close();
  await authority?.stop();
  await keyring?.stop();
  if (home) await removeHome(home);
});

// What the content pane shows of the open gallery once its list of files is in: its empty state or an error;
// nothing while the list is still to come.
const PANE = `const pane = document.querySelector('.workspace-content');
  const error = [...(pane?.querySelectorAll('.form-error') ?? [])].map((e) => e.textContent).join(' | ');
  if (error !== '') return 'error: ' + error;
  const settled = pane?.querySelector('.gallery-view:not([aria-busy="true"]) .gallery-empty') ?? null;
  return settled !== null && pane.querySelector('.note-title')?.value === arguments[0] ? 'empty' : false;`;

test('fifty galleries made in a row each open on their empty state', async () => {
  for (let index = 1; index <= GALLERIES; index += 1) {
    const name = `Album ${index}`;
    const held = index % 5 === 0;
    if (held) {
      await standInControl(app.service, 'fault', { method: 'POST', route: '/nodes', moment: 'before', action: 'hold' });
    }
    await app.waitFor('the last dialog closed', "return document.querySelector('.name-dialog-field') === null;");
    await app.run("[...document.querySelectorAll('.create-button')].find((b) => b.getAttribute('aria-label') === 'New note' || b.textContent.includes('New note')).click();");
    await app.waitFor('the new-note dialog', "return document.querySelector('.name-dialog-field') !== null;");
    // The dialog sets its type afresh as it opens: the choice is made (again) until it shows.
    await app.waitFor(
      'the gallery type chosen',
      `const pressed = document.querySelector('.note-type.is-pressed')?.textContent.includes('Gallery');
       if (!pressed) [...document.querySelectorAll('.note-type')].find((b) => b.textContent.includes('Gallery'))?.click();
       return pressed;`,
    );
    await app.run(
      `const field = document.querySelector('.name-dialog-field');
       field.value = arguments[0];
       field.dispatchEvent(new Event('input', { bubbles: true }));
       document.querySelector('.name-dialog button[type="submit"]').click();`,
      [name],
    );
    const shown = await app.waitFor(`gallery ${index} open`, PANE, [name]).catch(async (error) => {
      await app.screenshot(`gallery-${index}-failed`).catch(() => undefined);
      const pane = await app.run("return document.querySelector('.workspace-content')?.outerHTML.slice(0, 600) ?? 'no pane';");
      throw new Error(`${error.message}; the pane: ${pane}`);
    });
    if (shown !== 'empty') await app.screenshot(`gallery-${index}-failed`);
    assert.equal(shown, 'empty', `gallery ${index}${held ? ' (its create held)' : ''}`);
    if (held) {
      await app.screenshot('held-create-empty-gallery');
      await standInControl(app.service, 'fault-release', {});
      await app.waitFor('the held create synced', "return !document.querySelector('.sidebar-foot .sync-status')?.textContent.includes('waiting');");
      assert.equal(await app.run(PANE, [name]), 'empty', `gallery ${index} after its create went through`);
    }
  }
  await app.screenshot('fifty-galleries');
});
