// The main window's shell in the real application: the first start's screen and window size in the light and the
// dark appearance, the page process painting without GL painting threads, and a note link given at start, taken
// once in lower case.
//
//   QM_APP=/path/to/quillmark QM_STANDIN=test-service/dist/src/main.js node --test tests/e2e/

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { test } from 'node:test';

import { childProcesses, openApp, removeHome } from './harness.mjs';

// The names of a process's threads.
function threadNames(pid) {
  return readdirSync(`/proc/${pid}/task`).map((task) => {
    try {
      return readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
    } catch {
      return ''; // the thread ended while we looked
    }
  });
}

// What the page shows once start-up has finished: the screen's element, the layout class, the window's size in
// points and the appearance.
const SCREEN_STATE = `
  const app = document.querySelector('#root > .app');
  const screen = app && [...app.children].find((element) => !element.classList.contains('titlebar'));
  if (!screen || screen.classList.contains('boot')) return null;
  return {
    screen: screen.className,
    login: app.classList.contains('app--login'),
    width: window.innerWidth,
    height: window.innerHeight,
    theme: document.documentElement.dataset.theme,
    background: getComputedStyle(app).backgroundColor,
    headingFont: getComputedStyle(document.documentElement).getPropertyValue('--qm-font-heading').trim(),
  };`;

test('first start: the sign-in screen in the sign-in layout, light', async () => {
  const app = await openApp({ test: 'shell-first-start', standIn: true });
  try {
    const state = await app.waitFor('the first screen', SCREEN_STATE);
    await app.screenshot('sign-in-light');
    assert.equal(state.screen, 'signin auth', 'no session: the sign-in screen');
    assert.equal(state.login, true);
    assert.equal(state.width, 440);
    assert.equal(state.theme, 'light');
    assert.equal(state.background, 'rgb(246, 244, 239)', 'the window background is the light cover colour');
    assert.match(state.headingFont, /Fraunces Variable/);
    // The heading font is the embedded one, not a system font.
    const fraunces = await app.runAsync(`
      await document.fonts.load('600 20px "Fraunces Variable"', 'Quillmark');
      return document.fonts.check('600 20px "Fraunces Variable"', 'Quillmark');`);
    assert.equal(fraunces, true);
    // Under a software GL, as here, the page's tiles are painted with the CPU: the page process has painted the
    // screen without the engine's GL painting threads, each of which would hold a GL context and caches of its own.
    const [host] = app.processes();
    const pages = childProcesses(host, (path) => basename(path) === 'WebKitWebProcess');
    assert.equal(pages.length, 1, `one page process, found ${pages.join(', ')}`);
    const threads = threadNames(pages[0]);
    assert.ok(threads.includes('SkiaCPUWorker'), `raster painting threads among ${threads.join(', ')}`);
    assert.ok(!threads.includes('SkiaGPUWorker'), `no GL painting thread among ${threads.join(', ')}`);
  } finally {
    await app.close();
  }
});

test('a dark desktop setting gives the dark appearance', async () => {
  const home = mkdtempSync(join(tmpdir(), 'qm-e2e-shell-dark-'));
  try {
    mkdirSync(join(home, 'config', 'gtk-3.0'), { recursive: true });
    writeFileSync(join(home, 'config', 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=1\n');
    const app = await openApp({ test: 'shell-dark', home });
    try {
      const state = await app.waitFor('the first screen', SCREEN_STATE);
      await app.screenshot('sign-in-dark');
      assert.equal(state.screen, 'signin auth');
      assert.equal(state.theme, 'dark');
      assert.equal(state.background, 'rgb(18, 20, 18)', 'the window background is the dark cover colour');
    } finally {
      await app.close();
    }
  } finally {
    await removeHome(home);
  }
});

test('a note link given at start waits for the page and is taken once, in lower case', async () => {
  const id = '0F8FAD5B-D9CB-469F-A165-70867728950E';
  const app = await openApp({ test: 'shell-note-link', standIn: false, args: [`quillmark://note/${id}`] });
  try {
    await app.waitFor('the first screen', SCREEN_STATE);
    const take = `
      const response = await fetch('/__ipc/deep_link_take', {
        method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } });
      return { status: response.status, body: await response.json() };`;
    assert.deepEqual(await app.runAsync(take), { status: 200, body: { kind: 'note', id: id.toLowerCase() } });
    assert.deepEqual(await app.runAsync(take), { status: 200, body: null }, 'a link is taken once');
    await app.screenshot('after-link');
  } finally {
    await app.close();
  }
});
