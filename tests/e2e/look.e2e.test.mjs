// How the screens look in the real application: sign-up with what is missing said next to the fields, then the
// workspace with the welcome note, search, quick access, a dialog and the settings, each in light and dark, in
// English and German, at the smallest window and a large one. Every text of the sidebar's buttons and the dialog's
// buttons fits without being cut, and the pictures go to build/screenshots/look/ to be looked at.
//
//   QM_APP=… QM_STANDIN=… QM_POLKIT_AUTHORITY=… QM_X11_TOOL=… node --test tests/e2e/look.e2e.test.mjs

import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  cleanupsOf,
  clickElement,
  eventually,
  fillElement,
  openApp,
  removeHome,
  serviceEnvironment,
  startKeyring,
  startPolkitAuthority,
  startStandIn,
  waitForAuthStep,
  waitForSteadyWindow,
  x11,
} from './harness.mjs';

const EMAIL = 'look.user@example.test';
const PASSWORD = 'Look password 1234';
// The smallest window the application allows, and a large one.
const SIZES = [
  ['small', 400, 520],
  ['large', 1200, 860],
];
const LANGUAGES = ['en', 'de'];
const THEMES = ['light', 'dark'];

// Asks for a window size; the window keeps to its own smallest size. Resolves with the page's size once it settled.
async function setWindowSize(app, width, height) {
  await app.send('POST', '/window/rect', { width, height });
  let last = '';
  return eventually('a steady window size', async () => {
    const now = await app.run('return [window.innerWidth, window.innerHeight].join("x");');
    const steady = now === last;
    last = now;
    if (!steady) await new Promise((resolve) => setTimeout(resolve, 250));
    return steady ? now : undefined;
  });
}

const setTheme = (app, theme) =>
  app.run('document.documentElement.dataset.theme = arguments[0]; return true;', [theme]);

// The texts that do not fit their box: a button's or label's text cut off or pushed onto a second line.
const cutTexts = (app, css) =>
  app.run(
    `return [...document.querySelectorAll(arguments[0])]
       .filter((element) => element.offsetParent !== null)
       .filter((element) => {
         const lines = new Set();
         const texts = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
         for (let node = texts.nextNode(); node !== null; node = texts.nextNode()) {
           if (node.textContent.trim() === '') continue;
           const range = document.createRange();
           range.selectNodeContents(node);
           for (const rect of range.getClientRects()) if (rect.width > 0) lines.add(Math.round(rect.bottom));
         }
         return element.scrollWidth > element.clientWidth + 1 || lines.size > 1;
       })
       .map((element) => element.textContent.trim());`,
    [css],
  );

// Reloads the page in a language (the one chosen earlier on this computer) and waits for the new page's sign-in.
async function reloadInLanguage(app, language) {
  await app.run('window.lookBeforeReload = true; localStorage.setItem("quillmark.mac.account-language", arguments[0]); location.reload();', [language]);
  await app.waitFor('the reloaded page', 'return window.lookBeforeReload === undefined && document.documentElement.lang === arguments[0];', [language]);
  await waitForAuthStep(app, 'signin');
  await waitForSteadyWindow(app);
}

async function settledScreenshot(app, name) {
  await app.waitFor(
    'animations to finish',
    'return document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity || a.playState !== "running");',
  );
  await app.screenshot(name);
}

async function chooseLanguage(app, language) {
  x11('pointer', 'Quillmark');
  x11('keys', '<Control>comma');
  await app.waitFor('the settings dialog', "return document.getElementById('settings-language') !== null;");
  await app.run(`const select = document.getElementById('settings-language');
    select.value = arguments[0]; select.dispatchEvent(new Event('change', { bubbles: true }));`, [language]);
  await app.waitFor(`the page in ${language}`, 'return document.documentElement.lang === arguments[0];', [language]);
  await app.run("document.querySelector('.settings-dialog__footer .btn-primary').click();");
  await app.waitFor('the settings closed', "return document.querySelector('.settings-dialog') === null;");
}

test('the screens in light and dark, English and German, at the smallest and a large window', async (t) => {
  const onEnd = cleanupsOf(t);
  const keyring = await startKeyring();
  onEnd(() => keyring.stop());
  const authority = await startPolkitAuthority();
  onEnd(() => authority.stop());
  const home = mkdtempSync(join(tmpdir(), 'qm-e2e-look-'));
  onEnd(() => removeHome(home));
  const service = await startStandIn(join(home, 'stand-in'));
  onEnd(async () => service.stop());
  const app = await openApp({ test: 'look', standIn: false, home, keepHome: true, env: { ...serviceEnvironment(service), ...keyring.env, ...authority.env } });
  onEnd(() => app.close());

  // Sign-up with mismatched passwords and no box ticked: each missing thing is said next to its field.
  const hintsExpected = {
    en: ['Passwords don’t match.', 'Please acknowledge that Quillmark cannot recover your password.'],
    de: ['Die Passwörter stimmen nicht überein.', 'Bitte bestätigen Sie, dass Quillmark Ihr Passwort nicht wiederherstellen kann.'],
  };
  for (const language of LANGUAGES) {
    await reloadInLanguage(app, language);
    await clickElement(app, '.auth-switch .auth-link');
    await waitForAuthStep(app, 'signup');
    await fillElement(app, '#signup-email', EMAIL);
    await fillElement(app, '#signup-password', PASSWORD);
    await fillElement(app, '#signup-confirm', 'Look password 12345');
    const hints = await app.run(
      "return ['signup-confirm-hint', 'signup-acknowledge-hint'].map((id) => document.getElementById(id)).map((hint) => hint.hidden ? null : hint.textContent);",
    );
    assert.deepEqual(hints, hintsExpected[language]);
    // The sign-in window fits its height to each step and keeps to its own width: only the narrowest is set.
    await setWindowSize(app, SIZES[0][1], SIZES[0][2]);
    // At that height the hints sit below the fold: the shot shows them as a user scrolled to them would.
    await app.run("document.getElementById('signup-confirm-hint').scrollIntoView({ block: 'center' });");
    for (const theme of THEMES) {
      await setTheme(app, theme);
      await settledScreenshot(app, `sign-up-errors-${language}-${theme}`);
    }
  }

  // The account, signed up in English; the welcome tree comes with it.
  await reloadInLanguage(app, 'en');
  await clickElement(app, '.auth-switch .auth-link');
  await waitForAuthStep(app, 'signup');
  await fillElement(app, '#signup-email', EMAIL);
  await fillElement(app, '#signup-password', PASSWORD);
  await fillElement(app, '#signup-confirm', PASSWORD);
  await app.run("document.querySelectorAll('.auth-check input')[0].click(); document.querySelectorAll('.auth-check input')[1].click();");
  await clickElement(app, '.auth-step[data-step="signup"] .auth-button--primary');
  const afterSignUp = await app.waitFor(
    'the workspace or the sign-in step',
    "return document.querySelector('.app:not(.app--login)') !== null ? 'workspace' : document.querySelector('.auth-step[data-step=\"signin\"]') !== null ? 'signin' : false;",
  );
  if (afterSignUp === 'signin') {
    await fillElement(app, '#identifier', EMAIL);
    await fillElement(app, '#password', PASSWORD);
    await clickElement(app, '.auth-step[data-step="signin"] .auth-button--primary');
    await app.waitFor('the workspace', "return document.querySelector('.app:not(.app--login) .tree-list') !== null;");
  }
  await app.waitFor('the welcome tree', "return [...document.querySelectorAll('.tree-list .tree-row-name')].some((n) => n.textContent === 'My Notes');");

  // Quick access: a favourite and the notes opened.
  await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     const nodes = await client.nodes.getTree();
     const gallery = nodes.find((node) => node.metadata.type === 'gallery');
     await client.favorites.addFavorite(gallery.nodeId);
     return true;`,
  );
  const openRow = (name) =>
    app.run('[...document.querySelectorAll(".tree-list .tree-row")].find((row) => row.textContent.includes(arguments[0])).click();', [name]);
  await openRow('Plain Text Example');
  await openRow('Welcome to Quillmark');
  await app.waitFor('the welcome note', "return document.querySelector('.qm-rich-text')?.textContent.includes('Try this now') ?? false;");
  await app.run('document.querySelectorAll(\'.quick-access-heading[aria-expanded="false"]\').forEach((heading) => heading.click());');

  for (const language of LANGUAGES) {
    await chooseLanguage(app, language);
    for (const [size, width, height] of SIZES) {
      const shown = await setWindowSize(app, width, height);
      t.diagnostic(`${size} window: ${shown}`);
      const cut = await cutTexts(app, '.create-button > span, .quick-access-heading > span, .sidebar-foot span, .browse-title');
      assert.deepEqual(cut, [], `texts cut in the ${size} ${language} window`);
      for (const theme of THEMES) {
        const suffix = `${language}-${theme}-${size}`;
        await setTheme(app, theme);
        // The open note, selected in the tree (the list holds the focus) and quietly in quick access.
        await app.run('document.querySelector(".tree-row.is-selected")?.focus();');
        await settledScreenshot(app, `welcome-note-${suffix}`);
        await app.run('document.querySelector(".quick-access")?.scrollIntoView();');
        await settledScreenshot(app, `quick-access-${suffix}`);

        await fillElement(app, '.sidebar-search input', 'Ex');
        await app.waitFor('search results', 'return document.querySelectorAll(".tree-row.is-search-result").length > 0;');
        await app.run('document.querySelector(".tree-row.is-search-result")?.click(); document.querySelector(".tree-row.is-search-result.is-selected")?.focus();');
        await settledScreenshot(app, `search-${suffix}`);
        await app.run(`const input = document.querySelector('.sidebar-search input');
          input.value = ''; input.dispatchEvent(new Event('input', { bubbles: true }));`);
        await app.waitFor('the search ended', 'return document.querySelectorAll(".tree-row.is-search-result").length === 0;');

        await app.run("document.querySelectorAll('.create-button')[1].click();");
        await app.waitFor('the new folder dialog', "return document.querySelector('.confirm-dialog .name-dialog-field') !== null;");
        assert.deepEqual(await cutTexts(app, '.confirm-dialog button'), [], `dialog buttons cut in the ${size} ${language} window`);
        await settledScreenshot(app, `dialog-${suffix}`);
        await app.run("document.querySelector('.confirm-dialog .btn-secondary').click();");
        await app.waitFor('the dialog closed', "return document.querySelector('.confirm-backdrop') === null;");

        x11('pointer', 'Quillmark');
        x11('keys', '<Control>comma');
        await app.waitFor('the settings dialog', "return document.querySelector('.settings-dialog #settings-language') !== null;");
        assert.deepEqual(await cutTexts(app, '.settings-sidebar__item, .settings-dialog__footer button'), [], `settings texts cut in the ${size} ${language} window`);
        await settledScreenshot(app, `settings-${suffix}`);
        await app.run("document.querySelector('.settings-dialog__footer .btn-primary').click();");
        await app.waitFor('the settings closed', "return document.querySelector('.settings-dialog') === null;");
      }
    }
  }
  // French and Spanish: the same texts fit the smallest window.
  await setWindowSize(app, SIZES[0][1], SIZES[0][2]);
  for (const language of ['fr', 'es']) {
    await chooseLanguage(app, language);
    assert.deepEqual(await cutTexts(app, '.create-button > span, .quick-access-heading > span, .sidebar-foot span'), [], `texts cut in the small ${language} window`);
    await settledScreenshot(app, `workspace-${language}-small`);
  }
  await chooseLanguage(app, 'en');
});
