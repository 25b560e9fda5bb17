// The menu bar of the real application, as a user sees it: the window with its menu bar and the File menu opened
// from the keyboard (F10, then Right), in English and after the page pushes the German texts (the accelerators then
// read "Strg+N"). The pictures are of the screen, menus included, saved under build/screenshots/menu-bar/.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { desktopScreenshot, openApp, screenshotFolder, x11 } from './harness.mjs';

let app;
const screens = screenshotFolder('menu-bar');

before(async () => {
  app = await openApp({ test: 'menu-bar-page', standIn: false });
});

after(async () => {
  await app?.close();
});

// The "native" texts of a language as the front end pushes them, flat keys such as "menu.file", with the key names
// ("keys.ctrl") that the accelerators beside the items show.
function nativeTexts(language) {
  const resources = JSON.parse(readFileSync(join(import.meta.dirname, '..', '..', 'web', 'i18n', 'locales', language, 'mac.json'), 'utf8'));
  const texts = {};
  for (const [group, entries] of Object.entries(resources.native)) {
    for (const [key, text] of Object.entries(entries)) texts[`${group}.${key}`] = text;
  }
  for (const [key, text] of Object.entries(resources.keys)) texts[`keys.${key}`] = text;
  return texts;
}

async function pushTexts(texts) {
  const answer = await app.runAsync(
    `const response = await fetch('/__ipc/set_ui_strings', {
       method: 'POST', body: JSON.stringify({ strings: args[0] }), headers: { 'Content-Type': 'application/json' } });
     return { status: response.status, body: await response.json() };`,
    [texts],
  );
  assert.deepEqual(answer, { status: 200, body: null });
}

test('the menu bar shows above the page and follows the pushed language', async () => {
  await pushTexts(nativeTexts('en'));
  x11('pointer', 'Quillmark');
  const files = [await desktopScreenshot(screens, 'window-en', 'Quillmark')];
  x11('keys', 'F10', 'Right');
  files.push(await desktopScreenshot(screens, 'file-menu-en', 'Quillmark'));
  x11('keys', 'Escape', 'Escape');

  const german = nativeTexts('de');
  await pushTexts(german);
  files.push(await desktopScreenshot(screens, 'window-de', 'Quillmark'));
  x11('keys', 'F10', 'Right');
  files.push(await desktopScreenshot(screens, 'file-menu-de', 'Quillmark'));
  x11('keys', 'Escape', 'Escape');

  for (const file of files) assert.ok(readFileSync(file).length > 1000, `${file} holds a picture`);
  assert.notEqual(german['menu.file'], nativeTexts('en')['menu.file']);
});
