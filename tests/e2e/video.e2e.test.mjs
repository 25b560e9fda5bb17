// Gallery videos of about 20 MiB in the real application against the stand-in: a WebM (VP8) and an H.264 MP4 whose
// index comes last, both sealed chunk by chunk (encryption version 2). With ranges refused by the service the
// viewer downloads the whole file and plays it. Afterwards no file in the temporary folders or the application's
// folders holds a slice of a video's plain bytes.
//
//   QM_APP=… QM_STANDIN=… QM_POLKIT_AUTHORITY=… node --test tests/e2e/video.e2e.test.mjs

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  clickElement,
  openApp,
  removeHome,
  screenshotOnFailure,
  signInThroughScreen,
  slicesOnDisk,
  standInControl,
  startKeyring,
  startPeerAccount,
  startPolkitAuthority,
} from './harness.mjs';
import { makeTestVideos, mp4Boxes, plaintextSlices } from './test-videos.mjs';

const USERNAME = 'video_e2e';
// The password the peer client signs in with (web/client/testing/accounts.ts).
const PASSWORD = 'correct horse battery staple';
const GALLERY = 'Clips';
const KEY_ESCAPE = '\uE00C';
// The videos are made outside the temporary folders, which the test searches for their bytes.
const SCRATCH_ROOT =
  process.env.QM_E2E_SCRATCH ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'e2e-scratch');

let keyring;
let authority;
let app;
let home;
let scratch;
// By file name: { bytes, slices, attachmentId, encryptionVersion, chunkSize }.
const videos = new Map();

async function press(key) {
  await app.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
  await app.send('DELETE', '/actions');
}

// The temporary folders of the system and the application's own folders (its home holds its data, configuration
// and cache folders; its runtime folder is the session's).
function searchedFolders() {
  return ['/tmp', '/var/tmp', tmpdir(), process.env.TMPDIR, process.env.XDG_RUNTIME_DIR, home];
}

function allSlices() {
  return [...videos.values()].flatMap((video) => video.slices);
}

async function downloads(attachmentId) {
  const { downloads: served } = await standInControl(app.service, 'attachment-downloads', { clear: true });
  return served.filter((download) => download.attachment_id === attachmentId);
}

async function openGallery() {
  const selector = await app.waitFor(
    `the row "${GALLERY}"`,
    'const row = [...document.querySelectorAll(".tree-list .tree-row")].find((r) => r.querySelector(".tree-row-name")?.textContent === arguments[0]); return row ? `.tree-row[data-node-id="${row.dataset.nodeId}"]` : null;',
    [GALLERY],
  );
  await clickElement(app, selector);
  await app.waitFor('the video tiles', 'return document.querySelectorAll(".gallery-tile button[aria-label=\\"Play video\\"]").length === 2;');
}

// Opens the viewer on a video and waits until it plays; resolves with the moment it started from.
async function playInViewer(video, screen) {
  await app.run('document.querySelector(`.gallery-tile[data-attachment-id="${arguments[0]}"] button[aria-label="Play video"]`).click();', [video.attachmentId]);
  await screenshotOnFailure(
    app,
    `${screen}-failed`,
    app.waitFor('the video playing or failing', 'const v = document.querySelector(".lightbox-video"); return (v !== null && v.readyState >= 2 && !v.paused) || document.querySelector(".lightbox-error") !== null;'),
  );
  assert.equal(await app.run('return document.querySelector(".lightbox-error")?.textContent ?? null;'), null);
  return app.run('return document.querySelector(".lightbox-video").currentTime;');
}

// Waits until the viewer's video has played to `seconds` and is still playing.
function playedTo(seconds, what) {
  return screenshotOnFailure(
    app,
    `${what.replace(/\W+/g, '-')}-failed`,
    app.waitFor(
      what,
      'const v = document.querySelector(".lightbox-video"); return v !== null && !v.paused && !v.seeking && v.currentTime >= arguments[0] ? v.currentTime : null;',
      [seconds],
    ),
  );
}

// Closes the viewer when it is open, so that every test starts a new opening of it.
async function closeViewer() {
  if (!(await app.run('return document.querySelector(".lightbox") !== null;'))) return;
  await press(KEY_ESCAPE);
  await app.waitFor('the viewer closed', 'return document.querySelector(".lightbox") === null;');
}

before(async () => {
  mkdirSync(SCRATCH_ROOT, { recursive: true });
  scratch = mkdtempSync(join(SCRATCH_ROOT, 'video-'));
  const made = makeTestVideos(scratch);
  keyring = await startKeyring();
  authority = await startPolkitAuthority();
  app = await openApp({ test: 'video', env: { ...keyring.env, ...authority.env }, keepHome: true });
  home = app.home;
  await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     await client.auth.register(args[0], args[1], { email: args[0] + '@example.test' });
     if (client.isAuthenticated()) await client.auth.logout();
     return true;`,
    [USERNAME, PASSWORD],
  );
  // The videos go up from beside the application, through the same client and sealing as its gallery uploads.
  const files = await made;
  const peer = startPeerAccount(app.service);
  try {
    await peer.ask({ op: 'signIn', username: USERNAME });
    const gallery = await peer.ask({ op: 'createGallery', label: GALLERY, files: files.map(({ path, name, type }) => ({ path, name, type })) });
    files.forEach((file, index) => {
      const record = gallery.attachments[index];
      videos.set(file.name, { bytes: file.bytes, slices: plaintextSlices(file.bytes), ...record });
    });
  } finally {
    peer.stop();
  }
  // Only the test's memory keeps the plain bytes from here on.
  rmSync(scratch, { recursive: true, force: true });
  await signInThroughScreen(app, { identifier: USERNAME, password: PASSWORD });
  await openGallery();
});

after(async () => {
  await standInControl(app.service, 'refuse-ranges', { on: false }).catch(() => undefined);
  await app?.close();
  await authority?.stop();
  await keyring?.stop();
  if (home) await removeHome(home);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('the test videos are about 20 MiB, sealed chunk by chunk, the MP4 with its index after the media', () => {
  for (const [name, video] of videos) {
    assert.ok(video.bytes.length > 18 * 2 ** 20 && video.bytes.length < 24 * 2 ** 20, `${name}: ${video.bytes.length} bytes`);
    assert.equal(video.encryptionVersion, 2, name);
    assert.ok(video.bytes.length > 4 * video.chunkSize, `${name} spans more than two answers of the media path`);
  }
  const boxes = mp4Boxes(videos.get('noise.mp4').bytes);
  assert.ok(boxes.indexOf('moov') > boxes.indexOf('mdat'), `boxes: ${boxes.join(' ')}`);
});

test('with ranges refused by the service the viewer downloads the whole file and plays it', async (t) => {
  t.after(closeViewer);
  const video = videos.get('noise.mp4');
  await standInControl(app.service, 'refuse-ranges', { on: true });
  try {
    await downloads(video.attachmentId);
    const started = await playInViewer(video, 'whole-download');
    await playedTo(started + 1, 'the downloaded video playing');
    await app.screenshot('whole-download-playing');
    const served = await downloads(video.attachmentId);
    assert.ok(
      served.some((download) => download.range === null && download.status === 200),
      `a whole download among ${JSON.stringify(served)}`,
    );
  } finally {
    await standInControl(app.service, 'refuse-ranges', { on: false });
  }
});

test('no file in the temporary folders or the application folders holds a slice of a video', () => {
  assert.deepEqual(slicesOnDisk(searchedFolders(), allSlices(), home, { openRemovedIn: searchedFolders() }), []);
});
