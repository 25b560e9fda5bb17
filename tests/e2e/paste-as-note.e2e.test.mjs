// Paste as Note through the real clipboard: another program owns the X clipboard with text and HTML beside it (as
// a browser's copy does), the tray's "Paste as Note" is clicked the way a desktop's tray clicks it (dbusmenu on the
// session bus, a tray host showing the icon), and the capture queue is read back as the front end reads it. An
// empty picture counts as nothing, as a failed download does: the text is saved, an empty data: address is left
// without a source, and a good picture beside an empty one is kept. (An empty answer from a picture's web address
// is not among the rows: the application fetches only public addresses, never this machine's, so no server of the
// test's own can answer it; the unit tests of the background capture cover it.) A picture of the screen with each toast goes to
// build/screenshots/paste-as-note/.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { test } from 'node:test';
import { promisify } from 'node:util';

import {
  X11_TOOL,
  cleanupsOf,
  desktopScreenshot,
  eventually,
  invokeCommand,
  openApp,
  screenshotFolder,
  startKeyring,
  startTrayHost,
} from './harness.mjs';

const USER = 'e2e-user';
const screens = screenshotFolder('paste-as-note');
const run = promisify(execFile);

// A 2 x 2 red PNG, the good picture.
const PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGO4o6Z2R02NAUIBACNGBKHo5yw4AAAAAElFTkSuQmCC';

const rows = [
  {
    name: 'empty-data-url',
    text: 'A clipping with an empty picture',
    html: '<p>A clipping with an empty picture</p><img src="data:image/png;base64,">',
    pictures: 0,
  },
  {
    name: 'empty-plain-data-url',
    text: 'A clipping with a bare empty data address',
    html: '<p>A clipping with a bare empty data address</p><img src="data:,">',
    pictures: 0,
  },
  {
    name: 'good-beside-empty',
    text: 'A good picture beside an empty one',
    html: `<p>A good picture beside an empty one</p><img src="data:image/png;base64,${PNG}"><img src="data:image/png;base64,">`,
    pictures: 1,
  },
];

// A helper program that prints "ready" once it is set up and runs until it is ended.
async function startHelper(program, args, env, what) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  await eventually(what, async () => {
    if (child.exitCode !== null) throw new Error(`${what} ended (${child.exitCode})`);
    return output.includes('ready') ? true : undefined;
  });
  return child;
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await ended;
}

// Clicks an item of the application's tray menu through dbusmenu, as a desktop's tray does.
async function clickTrayItem(env, label) {
  const gdbus = async (...args) =>
    (await run('gdbus', ['call', '--session', ...args], { env: { ...process.env, ...env }, timeout: 15_000 })).stdout;
  const registered = await eventually('the tray item', async () => {
    const answer = await gdbus('-d', 'org.kde.StatusNotifierWatcher', '-o', '/StatusNotifierWatcher', '-m',
      'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems');
    return answer.match(/'([^'/]+)(\/[^']*)'/) ?? undefined;
  });
  const [, busName, itemPath] = registered;
  const menu = (await gdbus('-d', busName, '-o', itemPath, '-m', 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierItem', 'Menu')).match(/objectpath '([^']+)'/)[1];
  const layout = await gdbus('-d', busName, '-o', menu, '-m', 'com.canonical.dbusmenu.GetLayout', '0', '1', '[]');
  const id = [...layout.matchAll(/\((\d+), \{([^}]*)\}/g)].find(([, , properties]) => properties.includes(`'label': <'${label}'>`))?.[1];
  assert.ok(id, `"${label}" in the tray menu: ${layout}`);
  await gdbus('-d', busName, '-o', menu, '-m', 'com.canonical.dbusmenu.Event', id, 'clicked', '<0>', '0');
}

// The queue's captures for the account, oldest first, as the front end reads them.
async function captures(app) {
  const found = [];
  let after;
  for (;;) {
    const { capture } = await invokeCommand(app, 'capture_next', after ? { userId: USER, after } : { userId: USER });
    if (!capture) return found;
    found.push(capture);
    after = capture.id;
  }
}

test('Paste as Note saves the text whatever its empty pictures', async (t) => {
  const onEnd = cleanupsOf(t);
  const keyring = await startKeyring();
  onEnd(() => keyring.stop());
  const tray = await startTrayHost(keyring.env);
  onEnd(() => tray.stop());
  const app = await openApp({ test: 'paste-as-note-app', standIn: false, env: keyring.env });
  onEnd(() => app.close());
  await invokeCommand(app, 'capture_prepare', { userId: USER });

  for (const [index, row] of rows.entries()) {
    const copied = await startHelper(X11_TOOL, ['copy', row.text, row.html], {}, `the clipboard (${row.name})`);
    try {
      await clickTrayItem(keyring.env, 'Paste as Note');
      const capture = await eventually(`the capture (${row.name})`, async () => (await captures(app))[index]);
      await desktopScreenshot(screens, row.name);
      assert.equal(capture.text, row.text, row.name);
      assert.equal(capture.images.length, row.pictures, `${row.name}: the pictures kept`);
      const sources = [...capture.html.matchAll(/<img src="([^"]*)">/g)].map(([, source]) => source);
      // The good picture becomes the clip's own; an empty one is left without a source, never fetched or kept.
      assert.deepEqual(sources, [...Array.from({ length: row.pictures }, (_, n) => `qm-clip:${n}`), ''], row.name);
    } finally {
      await stop(copied);
    }
  }
});
