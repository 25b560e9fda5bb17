// Attachments and galleries in the real application against the stand-in. In a note: a file added, previewed,
// saved through the save dialog (answered in a folder of the test's, as an automation run may) with the same
// bytes, and deleted. Three large files downloaded at once in the page, each byte for byte its own. In a gallery: three photos and a small WebM added through the file input, reordered by
// dragging, the information dialog, a rename, the video played and the photos browsed in the viewer with keys
// and the wheel, a photo deleted, an upload refused by the service. Then with the stand-in stopped: the offline
// texts, video tiles off, saved photos still open.
//
//   QM_APP=… QM_STANDIN=… QM_POLKIT_AUTHORITY=… node --test tests/e2e/attachments.e2e.test.mjs

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  clearAndType,
  clickElement,
  eventually,
  openApp,
  removeHome,
  screenshotOnFailure,
  serviceEnvironment,
  signInThroughScreen,
  standInControl,
  startKeyring,
  startPolkitAuthority,
} from './harness.mjs';

const USERNAME = 'attachments_e2e';
const PASSWORD = 'correct horse battery staple';
const WEBM = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../web/bench/public/test-pattern.webm'));
const KEY = Object.freeze({ left: '\uE012', right: '\uE014', escape: '\uE00C' });

let keyring;
let authority;
let app;
let home;
let saveFolder;

async function press(...keys) {
  const actions = keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await app.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.send('DELETE', '/actions');
}

async function settledScreenshot(name) {
  await app.waitFor(
    'animations to finish',
    'return document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity || a.playState !== "running");',
  );
  await app.screenshot(name);
}

async function openNote(name) {
  const selector = await app.waitFor(
    `the row "${name}"`,
    'const row = [...document.querySelectorAll(".tree-list .tree-row")].find((r) => r.querySelector(".tree-row-name")?.textContent === arguments[0]); return row ? `.tree-row[data-node-id="${row.dataset.nodeId}"]` : null;',
    [name],
  );
  await clickElement(app, selector);
}

// Files chosen in a file input as the system's chooser hands them over: PNG photos drawn on a canvas (sizes and
// colours given) and the WebM from the test's folder.
async function chooseFiles(inputSelector, files) {
  await app.runAsync(
    `const [selector, files, webm] = args;
     const made = [];
     for (const file of files) {
       if (file.webm) {
         const bytes = Uint8Array.from(atob(webm), (c) => c.charCodeAt(0));
         made.push(new File([bytes], file.name, { type: 'video/webm' }));
         continue;
       }
       const canvas = document.createElement('canvas');
       canvas.width = file.width; canvas.height = file.height;
       const context = canvas.getContext('2d');
       context.fillStyle = file.colour; context.fillRect(0, 0, file.width, file.height);
       context.fillStyle = '#ffffff'; context.fillRect(file.width / 4, file.height / 4, file.width / 2, file.height / 8);
       const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
       made.push(new File([blob], file.name, { type: 'image/png' }));
     }
     const transfer = new DataTransfer();
     for (const file of made) transfer.items.add(file);
     const input = document.querySelector(selector);
     input.files = transfer.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));
     return made.length;`,
    [inputSelector, files, WEBM.toString('base64')],
  );
}

async function menuOfTile(index, entry) {
  await app.run('document.querySelectorAll(".gallery-tile")[arguments[0]].querySelector(".gallery-more").click();', [index]);
  await app.waitFor(`the menu entry ${entry}`, 'return [...document.querySelectorAll(".context-menu-item")].some((b) => b.textContent === arguments[0]);', [entry]);
  await app.run('[...document.querySelectorAll(".context-menu-item")].find((b) => b.textContent === arguments[0]).click();', [entry]);
}

const tileIds = () => app.run('return [...document.querySelectorAll(".gallery-tile[data-attachment-id]")].map((t) => t.dataset.attachmentId);');

async function openWorkspace(options) {
  app = await openApp({ test: 'attachments', env: { ...keyring.env, ...authority.env, QUILLMARK_DEV_SAVE_FOLDER: saveFolder }, keepHome: true, ...options });
  home = app.home;
}

before(async () => {
  keyring = await startKeyring();
  authority = await startPolkitAuthority();
  saveFolder = join('/tmp', `qm-e2e-saved-${process.pid}`);
  mkdirSync(saveFolder, { recursive: true });
  await openWorkspace({});
  await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     await client.auth.register(args[0], args[1], { email: args[0] + '@example.test' });
     if (!client.isAuthenticated()) await client.auth.login(args[0], args[1]);
     await client.nodes.create({ label: 'Receipts', metadata: { type: 'rich_text', schema: 'qm.richtext.v3' }, content: { text: '<p>March</p>', encrypted: true } });
     await client.nodes.create({ label: 'Trip photos', metadata: { type: 'gallery', schema: 'qm.gallery.v1' }, content: { items: [], viewMode: 'grid' } });
     await client.auth.logout();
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
  if (saveFolder) rmSync(saveFolder, { recursive: true, force: true });
});

test("a note's file is added, previewed, saved through the dialog with the same bytes, and deleted", async () => {
  await openNote('Receipts');
  await app.waitFor('the attachments button', 'return document.querySelector("button[aria-label^=\\"Attachments (\\"]") !== null;');
  await clickElement(app, 'button[aria-label^="Attachments ("]');
  await app.waitFor('the empty list', 'return document.querySelector(".attachments-dialog")?.textContent.includes("No attachments yet.");');
  await chooseFiles('[data-testid="attachments-file-input"]', [{ name: 'receipt.png', width: 320, height: 200, colour: '#2f6b4f' }]);
  await screenshotOnFailure(app, 'panel-upload-failed', app.waitFor('the file listed', 'return document.querySelector("button[aria-label=\\"Preview receipt.png\\"]") !== null;'));
  await app.waitFor('the badge', 'return document.querySelector("button[aria-label=\\"Attachments (1)\\"]") !== null;');
  await settledScreenshot('panel-list');

  await clickElement(app, 'button[aria-label="Preview receipt.png"]');
  await app.waitFor('the picture', 'const img = document.querySelector(".attachments-preview-image"); return img?.complete && img.naturalWidth === 320;');
  await settledScreenshot('panel-preview');
  await app.run('[...document.querySelectorAll(".attachments-preview-head button")].find((b) => b.textContent === "Back").click();');

  await clickElement(app, 'button[aria-label="Download receipt.png"]');
  const saved = join(saveFolder, 'receipt.png');
  await eventually('the saved copy', async () => (existsSync(saved) ? true : undefined));
  const original = Buffer.from(
    await app.runAsync(
      `const client = window.__quillmarkAutomation.getQuillmarkClient();
       const nodeId = document.querySelector('.tree-row[aria-selected="true"]')?.dataset.nodeId
         ?? [...document.querySelectorAll('.tree-row')].find((r) => r.textContent.includes('Receipts')).dataset.nodeId;
       const [record] = await client.attachments.listAttachments(nodeId);
       const blob = await client.attachments.downloadAttachmentWithRecord(nodeId, record);
       const bytes = new Uint8Array(await blob.arrayBuffer());
       let text = ''; for (const byte of bytes) text += String.fromCharCode(byte);
       return btoa(text);`,
    ),
    'base64',
  );
  assert.ok(original.length > 100);
  assert.deepEqual(readFileSync(saved), original);
  // The page may not write anywhere else through the same command.
  const refused = await app.runAsync(
    `const response = await fetch('/__ipc/' + encodeURIComponent('plugin:fs|write_file'), {
       method: 'POST', body: new Uint8Array([1]), headers: { 'Content-Type': 'application/octet-stream', 'qm-path': encodeURIComponent(args[0]) } });
     return response.ok ? 'written' : await response.text();`,
    [join(saveFolder, 'elsewhere.txt')],
  );
  assert.match(refused, /only a file picked in the save dialog/);
  assert.equal(existsSync(join(saveFolder, 'elsewhere.txt')), false);

  await clickElement(app, 'button[aria-label="Delete receipt.png"]');
  await app.run('[...document.querySelectorAll(".attachments-row .btn-danger")].find((b) => b.textContent === "Delete").click();');
  await app.waitFor('the list empty again', 'return document.querySelector(".attachments-dialog")?.textContent.includes("No attachments yet.");');
  await app.run('[...document.querySelectorAll(".attachments-dialog button")].find((b) => b.textContent === "Close").click();');
});

test('large files downloaded at once in the page come back each with its own bytes', async () => {
  // Chunked files, opened while they arrive from bodies handed over as memory, whose pieces and chunks are given
  // back as soon as they are used: each file must still be its own, byte for byte.
  const same = await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     const node = await client.nodes.create({ label: 'Large files', metadata: { type: 'rich_text', schema: 'qm.richtext.v3' } });
     const files = [];
     for (let index = 0; index < 3; index += 1) {
       const data = new Uint8Array(5_000_000 + index);
       for (let at = 0; at < data.length; at += 65536) crypto.getRandomValues(data.subarray(at, at + 65536));
       const record = await client.attachments.uploadAttachment(node.nodeId,
         { name: 'large' + index + '.bin', type: 'application/octet-stream', data });
       files.push({ data, record });
     }
     const digest = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].join(',');
     const blobs = await Promise.all(files.map(({ record }) => client.attachments.downloadAttachmentWithRecord(node.nodeId, record)));
     const same = [];
     for (const [index, blob] of blobs.entries()) {
       same.push(blob.size === files[index].data.length && (await digest(await blob.arrayBuffer())) === (await digest(files[index].data)));
     }
     await client.nodes.delete(node.nodeId);
     return same;`,
  );
  assert.deepEqual(same, [true, true, true]);
});

test('a gallery gets photos and a video, reordered, inspected, renamed, viewed and trimmed', async () => {
  await openNote('Trip photos');
  await app.waitFor('the empty gallery', 'return document.querySelector(".gallery-empty") !== null;');
  await chooseFiles('[data-testid="gallery-file-input"]', [
    { name: 'harbour.png', width: 1200, height: 800, colour: '#1d4e89' },
    { name: 'market.png', width: 800, height: 1000, colour: '#b7791f' },
    { name: 'hills.png', width: 1000, height: 700, colour: '#2f6b4f' },
    { name: 'waves.webm', webm: true },
  ]);
  await screenshotOnFailure(
    app,
    'gallery-upload-failed',
    app.waitFor('four tiles with previews', 'return document.querySelectorAll(".gallery-tile[data-attachment-id]").length === 4 && document.querySelectorAll(".gallery-tile.is-upload").length === 0 && document.querySelectorAll(".gallery-tile img").length === 4;'),
  );
  assert.equal(await app.run('return document.querySelectorAll(".gallery-tile button[aria-label=\\"Play video\\"]").length;'), 1);
  await settledScreenshot('gallery');

  // Dragging the last photo onto the first puts it first.
  const before = await tileIds();
  await app.run(
    `const tiles = document.querySelectorAll('.gallery-tile[data-attachment-id]');
     const source = tiles[2]; const target = tiles[0];
     const transfer = new DataTransfer();
     source.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: transfer }));
     target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: transfer }));
     target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
     source.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: transfer }));`,
  );
  await eventually('the new order', async () => {
    const now = await tileIds();
    return now[0] === before[2] && now[1] === before[0] ? true : undefined;
  });

  await menuOfTile(0, 'Info');
  await app.waitFor('the info dialog', 'return document.querySelector(".gallery-info") !== null;');
  const info = await app.run('return document.querySelector(".gallery-info").innerText;');
  assert.match(info, /Photo/);
  assert.match(info, /image\/png/);
  await settledScreenshot('info-dialog');
  await app.run('[...document.querySelectorAll(".gallery-info-dialog button")].find((b) => b.textContent === "Close").click();');

  await menuOfTile(0, 'Rename');
  // The dialog puts the current name in the field and selects it once drawn: typing before that, as a slow machine
  // let happen, ends up after the name put back.
  await app.waitFor(
    'the rename field with the name selected',
    'const field = document.querySelector(".name-dialog-field"); return field !== null && document.activeElement === field && field.value !== "" && field.selectionStart === 0 && field.selectionEnd === field.value.length;',
  );
  await clearAndType(app, '.name-dialog-field', 'Harbour at dawn.png');
  await clickElement(app, '.name-dialog button[type="submit"]');
  await screenshotOnFailure(app, 'rename-failed', app.waitFor('the rename done', 'return document.querySelector(".name-dialog-field") === null;'));
  await menuOfTile(0, 'Info');
  await screenshotOnFailure(
    app,
    'rename-not-shown',
    app.waitFor('the new name', 'return document.querySelector(".gallery-info")?.innerText.includes("Harbour at dawn.png");'),
  );
  await app.run('[...document.querySelectorAll(".gallery-info-dialog button")].find((b) => b.textContent === "Close").click();');

  // The video plays in the viewer (downloaded whole: this build has no streaming sessions).
  await app.run('document.querySelector(".gallery-tile button[aria-label=\\"Play video\\"]").click();');
  await screenshotOnFailure(
    app,
    'video-failed',
    app.waitFor('the video playing or failing', 'const v = document.querySelector(".lightbox-video"); return (v !== null && v.readyState >= 2) || document.querySelector(".lightbox-error") !== null;'),
  );
  const videoError = await app.run('return document.querySelector(".lightbox-error")?.textContent ?? null;');
  assert.equal(videoError, null, `the video failed: ${videoError}`);
  await settledScreenshot('lightbox-video');
  await app.waitFor('the learnt duration', 'return document.querySelector(".gallery-duration") !== null;').catch(() => undefined);

  // Photos: arrow keys move, the wheel zooms. The n-th of the viewer is the n-th tile.
  const tiles = await tileIds();
  const counter = () => app.run('return Number(document.querySelector(".lightbox-counter").textContent.split(" / ")[0]);');
  const photoShown = async () => {
    const id = tiles[(await counter()) - 1];
    await app.waitFor(
      'the photo shown',
      'const img = document.querySelector(".lightbox-photo.is-visible"); return img?.dataset.attachmentId === arguments[0] && img.complete && img.naturalWidth > 0;',
      [id],
    );
  };
  await press(KEY.right);
  await photoShown();
  const first = await counter();
  await press(KEY.right);
  await eventually('the next photo', async () => ((await counter()) !== first ? true : undefined));
  await photoShown();
  await app.run(
    `const viewport = document.querySelector('.lightbox-viewport'); const box = viewport.getBoundingClientRect();
     for (let turn = 0; turn < 4; turn += 1)
       viewport.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -120, deltaMode: 0, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 }));`,
  );
  await app.waitFor('the photo zoomed', 'return Number(document.querySelector(".lightbox-viewport").dataset.scale) > 1.5;');
  const drawn = await app.run(
    `const img = document.querySelector('.lightbox-photo'); const r = img.getBoundingClientRect();
     return { width: Math.round(r.width), height: Math.round(r.height), natural: img.naturalWidth, opacity: getComputedStyle(img).opacity, transform: img.style.transform };`,
  );
  await settledScreenshot('lightbox-photo');
  assert.ok(drawn.width > 300 && drawn.natural > 0 && drawn.opacity === '1', `the photo as drawn: ${JSON.stringify(drawn)}`);
  await press(KEY.escape);
  await app.waitFor('the viewer closed', 'return document.querySelector(".lightbox") === null;');

  // Deleting a photo.
  const beforeDelete = await tileIds();
  await menuOfTile(1, 'Delete');
  await app.waitFor('the confirmation', 'return document.querySelector(".gallery-confirm") !== null;');
  await app.run('document.querySelector(".gallery-confirm .btn-danger").click();');
  await eventually('the photo gone', async () => ((await tileIds()).length === 3 ? true : undefined));
  assert.deepEqual(await tileIds(), beforeDelete.filter((id) => id !== beforeDelete[1]));

  // An upload the service refuses stays as a tile with the error.
  await standInControl(app.service, 'fault', {
    method: 'POST',
    route: '/nodes/:id/attachments/upload',
    moment: 'before',
    action: 'answer',
    status: 413,
    code: 'FILE_TOO_LARGE',
    message: 'This file is larger than your plan allows.',
  });
  await chooseFiles('[data-testid="gallery-file-input"]', [{ name: 'lost.png', width: 400, height: 300, colour: '#c33' }]);
  await app.waitFor('the upload error', 'return document.querySelector(".gallery-tile.is-upload .form-error") !== null;');
  await settledScreenshot('upload-error');
  await standInControl(app.service, 'fault-clear', {});
  await app.run('[...document.querySelectorAll(".gallery-tile.is-upload button")].find((b) => b.textContent === "Dismiss").click();');

  await app.run('document.documentElement.dataset.theme === "dark" || document.querySelector("button[aria-label=\\"Switch to dark appearance\\"]")?.click();');
  await app.waitFor('the dark appearance', 'return document.documentElement.dataset.theme === "dark";');
  await settledScreenshot('gallery-dark');
  await app.run('document.querySelector("button[aria-label=\\"Switch to light appearance\\"]")?.click();');
});

test('with the stand-in stopped the gallery says so, videos are off and saved photos still open', async () => {
  // The gallery's last change reaches the service before the application ends.
  await app.waitFor('everything synced', 'return !document.querySelector(".sidebar-foot .sync-status")?.textContent.includes("waiting");');
  const service = app.service;
  await app.close();
  service.stop();
  app = await openApp({
    test: 'attachments-offline',
    standIn: false,
    home,
    keepHome: true,
    env: { ...keyring.env, ...authority.env, ...serviceEnvironment(service) },
  });
  await app.waitFor('the offline workspace', 'return document.querySelector(".app:not(.app--login) .sidebar") !== null;');
  await openNote('Trip photos');
  await app.waitFor('the offline note', 'return document.querySelector(".gallery-note")?.textContent.startsWith("Offline: photos you opened before");');
  await app.waitFor('the saved previews', 'return document.querySelectorAll(".gallery-tile img").length >= 2;');
  assert.equal(await app.run('return document.querySelector(".gallery-tile button[aria-label=\\"Play video\\"]").disabled;'), true);
  assert.equal(await app.run('return document.querySelector(".gallery-actions");'), null);
  await settledScreenshot('gallery-offline');
  await app.run('document.querySelector(".gallery-tile button[aria-label=\\"View photo\\"]").click();');
  await app.waitFor('the saved photo', 'return document.querySelector(".lightbox-photo.is-visible")?.complete === true;');
  await settledScreenshot('lightbox-offline');
  await press(KEY.escape);
});
