// Gallery videos of about 20 MiB in the real application against the stand-in: a WebM (VP8) and an H.264 MP4 whose
// index comes last, both sealed chunk by chunk (encryption version 2), play in the viewer while they stream: past
// what one answer of the host's media path holds, and again after a seek to 80 %, with only ranged downloads on
// the service. With ranges refused by the service the viewer downloads the whole file and plays it. A lock ends
// every video session: the address a viewer played answers 404. Meanwhile and afterwards no file in the temporary
// folders or the application's folders holds a slice of a video's plain bytes.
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
  eventually,
  invokeCommand,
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
const GCM_TAG_BYTES = 16;
const KEY_ESCAPE = '\uE00C';
// The videos are made outside the temporary folders, which the test searches for their bytes.
const SCRATCH_ROOT =
  process.env.QM_E2E_SCRATCH ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'e2e-scratch');

const KINDS = [
  { name: 'noise.webm', label: 'a WebM (VP8)', extension: 'webm' },
  { name: 'noise.mp4', label: 'an H.264 MP4 with its index last', extension: 'mp4' },
];

let keyring;
let authority;
let app;
let home;
let scratch;
let galleryId;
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

// The media addresses the page has fetched since the last forgetting, oldest first. WebKit keeps no resource
// timing for the application's own scheme, so the page's fetch is watched instead.
const mediaFetches = () => app.run('return [...(window.__mediaFetches ?? [])];');
const forgetFetches = () =>
  app.run(
    `if (window.__mediaFetches === undefined) {
       const fetchOnward = window.fetch.bind(window);
       window.__mediaFetches = [];
       window.fetch = (input, init) => {
         const url = new URL(typeof input === 'string' ? input : input.url, location.href).href;
         if (url.includes('/__media/')) window.__mediaFetches.push(url);
         return fetchOnward(input, init);
       };
     }
     window.__mediaFetches.length = 0;`,
  );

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
  const error = await app.run('return document.querySelector(".lightbox-error")?.textContent ?? null;');
  if (error !== null) {
    await app.screenshot(`${screen}-failed`);
    // What the media pipeline said, for the failure's message.
    const said = app.driverOutput().split('\n').filter((line) => /ERROR|WARN/.test(line)).slice(-12).join('\n');
    assert.fail(`the viewer says "${error}"\n${said}`);
  }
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
  // Made before anything else starts: the encoders take the processors, and the keyring daemon and the
  // application have time limits to start within.
  const files = await makeTestVideos(scratch);
  keyring = await startKeyring();
  authority = await startPolkitAuthority();
  // The media pipeline's warnings reach the driver's output, for the message of a playback that fails.
  app = await openApp({ test: 'video', env: { ...keyring.env, ...authority.env, GST_DEBUG: '2' }, keepHome: true });
  home = app.home;
  await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     await client.auth.register(args[0], args[1], { email: args[0] + '@example.test' });
     if (client.isAuthenticated()) await client.auth.logout();
     return true;`,
    [USERNAME, PASSWORD],
  );
  // The videos go up from beside the application, through the same client and sealing as its gallery uploads.
  const peer = startPeerAccount(app.service);
  try {
    await peer.ask({ op: 'signIn', username: USERNAME });
    const gallery = await peer.ask({ op: 'createGallery', label: GALLERY, files: files.map(({ path, name, type }) => ({ path, name, type })) });
    galleryId = gallery.nodeId;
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
  if (app) await standInControl(app.service, 'refuse-ranges', { on: false }).catch(() => undefined);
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

for (const kind of KINDS) {
  test(`${kind.label} streams: plays past the first answer, seeks to 80 % and plays there, with ranged downloads only`, async (t) => {
    t.after(closeViewer);
    const video = videos.get(kind.name);
    await downloads(video.attachmentId);
    await forgetFetches();
    await playInViewer(video, `${kind.extension}-start`);
    const duration = await app.run('return document.querySelector(".lightbox-video").duration;');
    assert.ok(Math.abs(duration - 20) < 0.5, `duration ${duration}`);
    // One answer of the media path holds at most two chunks: the moment those bytes reach, and then some.
    const firstAnswerSeconds = (duration * 2 * video.chunkSize) / video.bytes.length;
    await playedTo(firstAnswerSeconds + 0.5, `${kind.extension} played past the first answer`);
    await app.screenshot(`${kind.extension}-past-first-answer`);

    const target = duration * 0.8;
    await app.run('document.querySelector(".lightbox-video").currentTime = arguments[0];', [target]);
    await playedTo(target + 1, `${kind.extension} playing after the seek to 80 %`);
    await app.screenshot(`${kind.extension}-at-80-percent`);

    // While it plays no removed file held open by the application holds its bytes either.
    assert.deepEqual(slicesOnDisk([], video.slices, home, { openRemovedIn: searchedFolders() }), []);

    // Every download was one ranged request for exactly one sealed chunk.
    const served = await downloads(video.attachmentId);
    assert.ok(served.length > 0);
    const sealedChunk = video.chunkSize + GCM_TAG_BYTES;
    const sealedSize = video.bytes.length + GCM_TAG_BYTES * Math.ceil(video.bytes.length / video.chunkSize);
    for (const download of served) {
      assert.equal(download.status, 206, JSON.stringify(download));
      const [, first, last] = /^bytes=(\d+)-(\d+)$/.exec(download.range ?? '') ?? [];
      assert.equal(Number(first) % sealedChunk, 0, download.range);
      assert.equal(Number(last) + 1, Math.min(Number(first) + sealedChunk, sealedSize), download.range);
    }

    const fetched = await mediaFetches();
    assert.ok(fetched.length >= 2, `the page's media fetches: ${fetched.join(', ')}`);
    assert.match(fetched.at(-1), new RegExp(`/__media/play/[0-9a-f-]{36}/video\\.${kind.extension}$`));
  });
}

test('with ranges refused by the service the viewer downloads the whole file and plays it', async (t) => {
  t.after(closeViewer);
  const video = videos.get('noise.mp4');
  await standInControl(app.service, 'refuse-ranges', { on: true });
  try {
    await downloads(video.attachmentId);
    const started = await playInViewer(video, 'whole-download');
    await playedTo(started + 1, 'the downloaded video playing');
    // The downloaded file plays through the streaming player, answered from memory, not from its blob: address.
    const element = await app.run('const v = document.querySelector(".lightbox-video"); return { kind: v.dataset.sourceKind, state: v.dataset.streamState };');
    assert.equal(element.kind, 'memory');
    assert.ok(['streaming', 'complete'].includes(element.state), `stream state ${element.state}`);
    await app.screenshot('whole-download-playing');
    // The host's ranged chunk requests got the whole file (and failed the stream), then the page downloaded it.
    const served = await downloads(video.attachmentId);
    assert.ok(
      served.some((download) => download.range !== null && download.status === 200),
      `a refused chunk request among ${JSON.stringify(served)}`,
    );
    assert.ok(
      served.some((download) => download.range === null && download.status === 200),
      `a whole download among ${JSON.stringify(served)}`,
    );
  } finally {
    await standInControl(app.service, 'refuse-ranges', { on: false });
  }
});

test("a lock ends every video session: the viewer's address and one no screen holds answer 404", async (t) => {
  t.after(closeViewer);
  const video = videos.get('noise.mp4');
  await forgetFetches();
  await playInViewer(video, 'before-lock');
  const viewerUrl = await eventually('the viewer fetching its media address', async () => (await mediaFetches()).at(-1));
  // A session of the same video registered straight with the host, which no viewer closes.
  const spare = await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     const [attachmentId, nodeId] = args;
     const record = (await client.attachments.listAttachments(nodeId)).find((r) => r.attachmentId === attachmentId);
     const info = await client.attachments.getStreamingPlaybackInfo(nodeId, record);
     const hex = (bytes) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
     const options = { attachmentId: info.attachmentId, ciphertextUrl: info.ciphertextUrl, keyHex: hex(info.kNode),
       baseIvHex: hex(info.baseIv), chunkSize: info.chunkSize, plainSize: info.plainSize, totalChunks: info.totalChunks,
       mimeType: info.mimeType };
     info.kNode.fill(0);
     return options;`,
    [video.attachmentId, galleryId],
  );
  const registered = await invokeCommand(app, 'native_video_register', { options: spare });
  const windowStatus = (url) =>
    app.runAsync(
      `const answer = await fetch(args[0], { headers: { Range: 'bytes=0-15' }, cache: 'no-store' });
       return answer.status;`,
      [url],
    );
  assert.equal(await windowStatus(viewerUrl), 206);
  assert.equal(await windowStatus(registered.url), 206);

  await app.runAsync('await (await window.__quillmarkAutomation.mainVaultSession()).lock(); return true;');
  await app.waitFor('the viewer gone with the workspace', 'return document.querySelector(".lightbox") === null;');
  await app.screenshot('locked');
  assert.equal(await windowStatus(viewerUrl), 404);
  assert.equal(await windowStatus(registered.url), 404);
});

test('no file in the temporary folders or the application folders holds a slice of a video', () => {
  assert.deepEqual(slicesOnDisk(searchedFolders(), allSlices(), home, { openRemovedIn: searchedFolders() }), []);
});
