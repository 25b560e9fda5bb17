// Captures become Inbox notes in the real application: a new account on the stand-in, its vault key and capture
// key in a throw-away gnome-keyring, a quick note saved through the capture command the quick-note panel uses
// (the host announces it with "capture-queued"), the note in the Inbox folder, shown in the tree and on the
// service; two photos dragged from another program become a gallery with thumbnails on the service, a PDF a note
// with the file attached; an upload whose connection drops leaves the capture waiting with Retry, which then
// finishes it; after a restart without the service the Inbox opens offline, unlocked through a test polkit
// authority.
//
//   QM_APP=… QM_STANDIN=… QM_POLKIT_AUTHORITY=build/test/tests/qm_test_polkit_authority \
//   QM_DRAG_FILE=build/test/tests/qm_bench_drag_file node --test tests/e2e/

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  cleanupsOf,
  openApp,
  removeHome,
  signInThroughScreen,
  standInControl,
  startKeyring,
  startPolkitAuthority,
  windowArea,
  windowPixel,
} from './harness.mjs';

// The rows of the note tree as the user sees them: label, depth in the outline, and whether the row has the focus.
const treeRows = (app) =>
  app.run(`return [...document.querySelectorAll('.tree-row')].map((row) => ({
    label: row.querySelector('.tree-row-name')?.textContent ?? '',
    level: Number(row.getAttribute('aria-level')),
    focused: row === document.activeElement || row.contains(document.activeElement),
  }));`);

const statusLine = (app) => app.run("return document.querySelector('.capture-status')?.textContent ?? null;");

// Two JPEG photos drawn in the page, as Base64.
const drawPhotos = (app) =>
  app.run(`return [[640, 480, '#2f7d5b'], [480, 640, '#b4462f']].map(([width, height, colour]) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    context.fillStyle = colour;
    context.fillRect(0, 0, width, height);
    context.fillStyle = '#ffffff';
    context.fillRect(width / 4, height / 4, width / 2, height / 2);
    return canvas.toDataURL('image/jpeg', 0.85).split(',')[1];
  });`);

const MINIMAL_PDF =
  '%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n' +
  '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n';

// The light cover over the notes while another program has the focus (the window background).
const COVER_LIGHT = [246, 244, 239];
const near = (colour, expected) => colour.every((value, index) => Math.abs(value - expected[index]) <= 2);

// Drags files (or text) from another program and lets them go over the middle of the note tree. The dragging
// program has the focus meanwhile, so the application's cover is up; `probe` (a point of the page) asks for the
// colour the screen showed there just before letting go, `picture` for a picture of the screen then (in the
// test's screenshot folder). Page points are taken from the window's bottom edge, which the page shares with it
// (the menu bar is above the page).
async function dropOnTree(app, files, { text, probe, picture } = {}) {
  const page = await app.run(`const box = document.querySelector('.tree-list').getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2, height: window.innerHeight, ratio: window.devicePixelRatio || 1 };`);
  const window = windowArea('Quillmark');
  const onScreen = ({ x, y }) => ({
    x: Math.round(window.x + x * page.ratio),
    y: Math.round(window.y + window.height - (page.height - y) * page.ratio),
  });
  const point = onScreen(page);
  const options = [
    ...(text === undefined ? [] : ['--text', text]),
    ...(probe === undefined ? [] : ['--probe', String(onScreen(probe).x), String(onScreen(probe).y)]),
    ...(picture === undefined ? [] : ['--picture', picture]),
  ];
  const dragged = spawnSync(process.env.QM_DRAG_FILE, [...options, ...files, String(point.x), String(point.y)], {
    encoding: 'utf8',
    timeout: 20_000,
  });
  assert.equal(dragged.status, 0, `${dragged.stdout}${dragged.stderr} at ${JSON.stringify(point)} in ${JSON.stringify(window)}`);
  const probed = /^probe (\d+) (\d+) (\d+)$/m.exec(dragged.stdout);
  return probed ? probed.slice(1).map(Number) : null;
}

// A point of the note tree's panel far from where things are let go: its lower left corner.
const probePoint = (app) =>
  app.run(`const box = document.querySelector('.tree-list').getBoundingClientRect();
    return { x: box.left + 6, y: box.bottom - 6, height: window.innerHeight };`);

// The attachment ids the service holds for a node.
const serviceAttachments = (app, nodeId) =>
  app.runAsync(
    `const records = await window.__quillmarkAutomation.getQuillmarkClient().attachments.listAttachments(args[0]);
     return records.map((record) => record.attachmentId).sort();`,
    [nodeId],
  );

const rowId = (app, label) =>
  app.run("return [...document.querySelectorAll('.tree-row')].find((row) => row.querySelector('.tree-row-name')?.textContent === arguments[0])?.dataset.nodeId ?? null;", [label]);

test('a quick note lands in the Inbox, is shown, reaches the service, and the Inbox opens offline after a restart', async (t) => {
  const onEnd = cleanupsOf(t);
  const [authority, keyring] = await Promise.all([startPolkitAuthority(), startKeyring()]);
  onEnd(() => authority.stop());
  onEnd(() => keyring.stop());
  const env = { ...keyring.env, ...authority.env };
  const home = mkdtempSync(join(tmpdir(), 'qm-e2e-capture-'));
  onEnd(() => removeHome(home));
  const app = await openApp({ test: 'capture-inbox', env, home });
  onEnd(() => app.close());

  // A new account on the service, then a sign-in through the screen, which opens the notes for it.
  const registered = await app.runAsync(
    `const [username, password] = args;
     try {
       const client = window.__quillmarkAutomation.getQuillmarkClient();
       await client.auth.register(username, password, { email: username + '@example.test' });
       await client.auth.logout();
       return 'ok';
     } catch (error) {
       return String(error?.message ?? error);
     }`,
    ['capture_user', 'correct horse battery staple'],
  );
  assert.equal(registered, 'ok');
  await signInThroughScreen(app, { identifier: 'capture_user', password: 'correct horse battery staple' });
  await app.waitFor('the workspace', "return document.querySelector('.tree-list') !== null;");
  await app.screenshot('workspace-after-sign-in');

  const captureId = await app.runAsync(
    "return await window.__quillmarkAutomation.captureText('', 'Buy milk\\nand bread', new Date().toISOString());",
  );
  assert.match(captureId, /^[0-9a-f-]{36}$/);
  await app.waitFor('the quick note in the tree', `return document.querySelector('.tree-row[data-node-id="${captureId}"]');`);
  await app.waitFor('the saved line', "return document.querySelector('.capture-status')?.textContent.includes('Saved to Inbox.');");
  // The Inbox goes after the account's other top folders (the welcome notes may have come first), the note in it.
  const rows = await treeRows(app);
  const inbox = rows.findIndex((row) => row.label === 'Inbox' && row.level === 1);
  assert.ok(inbox >= 0, `an Inbox at the top level among ${JSON.stringify(rows)}`);
  const note = rows.find((row) => row.label.startsWith('Quick note '));
  assert.ok(note, `a quick-note row among ${JSON.stringify(rows)}`);
  assert.equal(rows[inbox + 1], note, 'the quick note is the first row inside the Inbox');
  assert.equal(note.level, 2);
  await app.waitFor('the quick note shown', `return document.activeElement?.closest('.tree-row')?.dataset.nodeId === '${captureId}';`);
  await app.screenshot('quick-note-in-inbox');

  // The outbox carries the Inbox and the note to the service, the note inside the Inbox.
  const onService = await app.waitFor(
    'the note on the service',
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     return client.nodes.getTree().then((nodes) => {
       const inbox = nodes.find((node) => node.metadata?.purpose === 'incoming-share-inbox');
       const quick = nodes.find((node) => node.nodeId === '${captureId}');
       return inbox && quick && quick.parentNodeId === inbox.nodeId ? { inbox: inbox.label, note: quick.label } : null;
     });`,
  );
  assert.equal(onService.inbox, 'Inbox');
  assert.match(onService.note, /^Quick note /);

  // Files dropped on the window: two photos become a gallery with thumbnails, a PDF a note with it attached.
  const folder = mkdtempSync(join(tmpdir(), 'qm-e2e-capture-files-'));
  onEnd(async () => rmSync(folder, { recursive: true, force: true }));
  const photos = (await drawPhotos(app)).map((base64, index) => {
    const file = join(folder, `photo-${index + 1}.jpg`);
    writeFileSync(file, Buffer.from(base64, 'base64'));
    return file;
  });
  const pdf = join(folder, 'report.pdf');
  writeFileSync(pdf, MINIMAL_PDF);

  // Files and text are let go on the covered window (the dragging program has the focus): they are captured as on
  // an uncovered one, and the notes stay covered throughout.
  const probe = await probePoint(app);
  const uncovered = windowPixel('Quillmark', probe.x, probe.y, probe.height);
  assert.ok(!near(uncovered, COVER_LIGHT), `the probed point shows the notes, not the cover's colour: ${uncovered}`);
  const coveredPicture = join(folder, 'covered-drop.png');
  const duringDrop = await dropOnTree(app, photos, { probe, picture: coveredPicture });
  assert.ok(near(duringDrop, COVER_LIGHT), `covered while the photos were let go: ${duringDrop}, uncovered ${uncovered}`);
  app.screenshots.save('drop-on-covered-window', readFileSync(coveredPicture));
  await app.waitFor('the gallery', "return [...document.querySelectorAll('.tree-row')].some((row) => row.querySelector('.tree-row-name')?.textContent === '2 shared photos and videos');");
  const galleryId = await rowId(app, '2 shared photos and videos');
  // The gallery's items are written once both photos are up; the outbox then brings them to the service.
  const gallery = await app.waitFor(
    'the gallery on the service',
    `return window.__quillmarkAutomation.getQuillmarkClient().nodes.retrieve('${galleryId}', true)
       .then((node) => (node.content?.items?.length === 2 ? node.content.items : null));`,
  );
  assert.ok(gallery.every((item) => item.thumbnailAttachmentId), 'each photo has its thumbnail');
  const attached = await serviceAttachments(app, galleryId);
  assert.deepEqual(attached, gallery.flatMap((item) => [item.attachmentId, item.thumbnailAttachmentId]).sort());
  await app.screenshot('gallery-in-inbox');

  await dropOnTree(app, [pdf]);
  await app.waitFor('the PDF note', "return [...document.querySelectorAll('.tree-row')].some((row) => row.querySelector('.tree-row-name')?.textContent === 'report.pdf');");
  const reportId = await rowId(app, 'report.pdf');
  await app.waitFor(
    'the PDF on the service',
    `return window.__quillmarkAutomation.getQuillmarkClient().attachments.listAttachments('${reportId}')
       .then((records) => records.length === 1);`,
  );

  const dropped = 'Call the plumber about the boiler';
  const textDuringDrop = await dropOnTree(app, [], { text: dropped, probe });
  assert.ok(near(textDuringDrop, COVER_LIGHT), `covered while the text was let go: ${textDuringDrop}`);
  await app.waitFor('the dropped text in the Inbox', `return [...document.querySelectorAll('.tree-row')].some((row) => row.querySelector('.tree-row-name')?.textContent === '${dropped}');`);
  const textNoteId = await rowId(app, dropped);
  const textNote = await app.waitFor(
    'the dropped text on the service',
    `return window.__quillmarkAutomation.getQuillmarkClient().nodes.retrieve('${textNoteId}', true)
       .then((node) => (node.content ? JSON.stringify(node.content) : null));`,
  );
  assert.match(textNote, /Call the plumber about the boiler/);

  // The connection is gone during the next upload (a dropped connection is tried again once on a fresh one, so
  // every try is dropped): the photo waits; once the service answers again, Retry brings it in.
  for (let i = 0; i < 4; i += 1)
    await standInControl(app.service, 'fault', { method: 'POST', route: '/nodes/:id/attachments/upload', moment: 'before', action: 'drop' });
  await dropOnTree(app, [photos[0]]);
  await app
    .waitFor('the waiting line', "return document.querySelector('.capture-status')?.textContent.includes('waiting for a connection');")
    .catch(async (error) => {
      throw new Error(`${error.message}: the line says ${await statusLine(app)}; the tree ${JSON.stringify(await treeRows(app))}; the service: ${app.service.log().slice(-3000)}`);
    });
  assert.match(await statusLine(app), /An item is waiting for a connection\.Retry$/);
  await app.screenshot('waiting-with-retry');
  await standInControl(app.service, 'fault-clear', {});
  await app.run("[...document.querySelectorAll('.capture-status button')].find((b) => b.textContent === 'Retry').click();");
  await app.waitFor('the photo saved', "return document.querySelector('.capture-status')?.textContent === 'Saved to Inbox.';");
  const single = await app.waitFor(
    'the photo note',
    "return [...document.querySelectorAll('.tree-row')].find((row) => row.querySelector('.tree-row-name')?.textContent === 'photo-1.jpg')?.dataset.nodeId;",
  );
  assert.equal((await serviceAttachments(app, single)).length, 2, 'the photo and its thumbnail');
  await app.screenshot('retry-completed');

  // The line goes by itself after a while.
  await app.waitFor('the saved line gone', "return document.querySelector('.capture-status') === null;");
  assert.equal(await statusLine(app), null);

  // A restart without the service: the vault opens offline after local unlock, the Inbox with it.
  await app.close();
  const offline = await openApp({ test: 'capture-inbox-offline', standIn: false, home, env });
  onEnd(() => offline.close());
  await offline.waitFor('the workspace offline', "return document.querySelector('.tree-list') !== null;");
  await offline.waitFor('the Inbox offline', "return [...document.querySelectorAll('.tree-row')].some((row) => row.querySelector('.tree-row-name')?.textContent === 'Inbox');");
  await offline.screenshot('inbox-offline-after-restart');
});
