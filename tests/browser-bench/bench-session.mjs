// Opens the bench application under WebKitWebDriver in a throw-away home (with the end-to-end tests' harness, QM_APP
// naming the bench executable), shows its views, runs its cases, hands files to file inputs, presses keys and takes
// screenshots.

import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import {
  APP,
  APP_CAPABILITIES,
  applicationProcesses,
  eventually,
  homeDirectories,
  startDriver,
  stopDriver,
} from '../e2e/harness.mjs';

const ORIGIN = 'quillmark-app://localhost';
// Large enough for the icon sheet; the views lay themselves out for any size.
function isRunning(pid) {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
}

export const WINDOW_SIZE = Object.freeze({ width: 1000, height: 760 });

export const KEY = Object.freeze({
  tab: '\uE004',
  shift: '\uE008',
  escape: '\uE00C',
  control: '\uE009',
  enter: '\uE007',
  backspace: '\uE003',
});

// `env` adds to the application's environment (a keyring's bus, for example).
export async function openBench({ env = {} } = {}) {
  assert.ok(APP, 'QM_APP names the bench executable');
  const home = mkdtempSync(join(tmpdir(), 'qm-bench-'));
  const started = await startDriver({ ...homeDirectories(home), ...env });
  const send = (method, path, body) => started.driver.send(method, `/session/${id}${path}`, body);
  let id;
  try {
    id = (await started.driver.send('POST', '/session', { capabilities: APP_CAPABILITIES })).sessionId;
    await send('POST', '/window/rect', WINDOW_SIZE);
  } catch (error) {
    stopDriver(started);
    rmSync(home, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
    throw new Error(`${error.message}\n${started.output}`);
  }

  const session = {
    run: (script, args = []) => send('POST', '/execute/sync', { script, args }),
    runAsync: (script, args = []) => send('POST', '/execute/async', { script, args }),
    // Presses keys as the user would; an array is a chord, pressed in order and released in reverse.
    press: async (...strokes) => {
      const actions = [];
      for (const stroke of strokes) {
        const chord = Array.isArray(stroke) ? stroke : [stroke];
        for (const value of chord) actions.push({ type: 'keyDown', value });
        for (const value of [...chord].reverse()) actions.push({ type: 'keyUp', value });
      }
      await send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await send('DELETE', '/actions');
    },
    screenshot: async () => Buffer.from(await send('GET', '/screenshot'), 'base64'),
    // The driver's limits in milliseconds (`script` bounds one case; 30 s unless changed).
    setTimeouts: (timeouts) => send('POST', '/timeouts', timeouts),
    // Moves, presses and releases the mouse as the user would; each step is a WebDriver pointer action, with
    // positions in the page's CSS pixels.
    mouse: async (steps) => {
      const actions = steps.map((step) =>
        step.type === 'pointerMove' ? { origin: 'viewport', duration: 0, ...step, x: Math.round(step.x), y: Math.round(step.y) } : step,
      );
      await send('POST', '/actions', {
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
      });
      await send('DELETE', '/actions');
    },
    resize: (size) => send('POST', '/window/rect', size),
  };

  // Hands a file to the page's file input, as a user picking it in the file chooser would.
  const chooseFile = async (selector, path) => {
    const element = await send('POST', '/element', { using: 'css selector', value: selector });
    await send('POST', `/element/${Object.values(element)[0]}/value`, { text: path });
  };

  // `query` adds parameters of the view's own ("lang=de").
  const show = async (view, theme = 'light', query = '') => {
    const extra = query === '' ? '' : `&${query}`;
    await send('POST', '/url', { url: `${ORIGIN}/index.html?view=${encodeURIComponent(view)}&theme=${theme}${extra}` });
    await eventually(`the view ${view}`, async () =>
      (await session.run('return document.body.dataset.ready === "true" && location.search;')) ? true : undefined,
    );
  };

  // Runs a bench case in the page; a failure in the page comes back as { error }.
  const run = async (name, args = null) => {
    const answer = await session.runAsync(
      `const [name, args, done] = arguments;
       window.qmBench.run(name, args).then((value) => done({ value }), (error) => done({ error: String(error) }));`,
      [name, args],
    );
    if (answer.error !== undefined) throw new Error(`${name}: ${answer.error}`);
    return answer.value;
  };

  const close = async () => {
    await send('DELETE', '').catch(() => undefined);
    // The application ends through its quit flow (up to 2.5 s) and its web process may write its caches until
    // then: the home goes once they have gone.
    const running = applicationProcesses(started.process.pid);
    stopDriver(started);
    const deadline = Date.now() + 5000;
    while (running.some((pid) => isRunning(pid)) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    // The web view's helper processes can outlive it by a moment and still write their shader cache; a home left
    // behind in the temporary directory is no failure of the test.
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 30, retryDelay: 100 });
    } catch (error) {
      console.log(`kept ${home}: ${error.message}`);
    }
  };

  return { home, session, show, run, chooseFile, close };
}
