// Rows of the note tree dragged with the display's real pointer (XTest through qm_x11_tool), so that the toolkit runs
// its own drag and drop into the page as for a hand on a mouse, in the real application against the stand-in. Each
// drag presses on a row, passes the toolkit's threshold and goes in small steps, waiting at each until the page has
// seen the pointer there and the row under it shows the zone a drop would land in (none on the dragged item and its
// subtree). Drops: a note into a folder, a note before a top-level row past a folder received from another account
// (the index sent skips it), a note after a folder inside its parent, a note on the browse header's back button; a
// folder held over its own subfolder and an item of a received folder taken out of it (both refused, nothing moves);
// a move the stand-in refuses (the tree comes back, with the service's message). After each drop the stand-in's tree,
// read by a client of the test's own, has the planned parent and index, and after a restart the application shows
// the same tree. A row drag is never taken for dropped files or text.
//
//   QM_APP=… QM_STANDIN=… QM_POLKIT_AUTHORITY=… QM_X11_TOOL=… node --test tests/e2e/workspace-drag.e2e.test.mjs

import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  eventually,
  holdPointer,
  openApp,
  removeHome,
  screenshotFolder,
  signInThroughScreen,
  standInControl,
  startKeyring,
  startPeerAccount,
  startPolkitAuthority,
} from './harness.mjs';

const USERNAME = 'tree_drag_owner';
const PEER = 'tree_drag_peer';
const PASSWORD = 'correct horse battery staple';
// The main window's title, whatever the page's title says.
const WINDOW_TITLE = 'Quillmark';
const REFUSAL = 'Moving is switched off for this account.';

let keyring;
let authority;
let app;
let home;
let peer;
let reader;
// Pictures of the screen itself (the drag as the display shows it), beside the page's own.
const desktop = screenshotFolder('workspace-drag-desktop');

// ---- the tree as the page and as the stand-in have it ---------------------------------------------------------------

// [name, depth] of every row shown, top to bottom.
const rows = () =>
  app.run(
    'return [...document.querySelectorAll(".tree-list .tree-row")].map((r) => [r.querySelector(".tree-row-name").textContent, r.querySelectorAll(".tree-row-rail").length]);',
  );
const topLevel = async () => (await rows()).filter(([, depth]) => depth === 0).map(([name]) => name);
// The names shown right under a folder row of the outline.
const childrenShown = async (folder) => {
  const all = await rows();
  const at = all.findIndex(([name]) => name === folder);
  const out = [];
  for (let i = at + 1; i < all.length && all[i][1] > all[at][1]; i += 1) if (all[i][1] === all[at][1] + 1) out.push(all[i][0]);
  return out;
};
const errorLine = () => app.run('return document.querySelector(".sidebar-line.is-error span")?.textContent ?? null;');

// The stand-in's tree read by the test's own client signed in to the same account: { label: { parent, position } }
// with the parent as its label (null at the top level).
async function serviceTree() {
  const nodes = await reader.ask({ op: 'tree' });
  const labelOf = new Map(nodes.map((node) => [node.id, node.label]));
  return Object.fromEntries(nodes.map((node) => [node.label, { parent: node.parent === null ? null : labelOf.get(node.parent), position: node.position }]));
}
const serviceHas = (label, place) =>
  eventually(`the stand-in holding ${label} at ${JSON.stringify(place)}`, async () => {
    const node = (await serviceTree())[label];
    return node?.parent === place.parent && node?.position === place.position ? true : undefined;
  });

// ---- the drag ----------------------------------------------------------------------------------------------------

// What the page has seen of the drag: the point of the last drag-enter or drag-over (WebKit sends only a drag-enter
// when the pointer comes onto another element, a drag-over for each move after that within it), drops, and whether
// the window ever showed the highlight of files or text dropped from another program.
const WATCH_DRAGS = `
  if (window.__qmDragWatch) return true;
  const watch = { seen: null, drops: 0, fileHighlight: false };
  for (const type of ['dragenter', 'dragover'])
    document.addEventListener(type, (e) => (watch.seen = { x: e.clientX, y: e.clientY }), true);
  document.addEventListener('drop', () => (watch.drops += 1), true);
  new MutationObserver(() => {
    if (document.body.classList.contains('capture-drop-active')) watch.fileHighlight = true;
  }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  window.__qmDragWatch = watch;
  return true;`;

// At a point of the page during a drag: null until a drag event at that point has reached the page; then the row under
// it, the zone a drop there would take (none on the dragged row and its subtree) and the zones the row shows. The
// zones: a folder's top quarter "before", bottom quarter "after", the rest "inside"; a note's halves.
const AT_POINT = `
  const [x, y] = arguments;
  const seen = window.__qmDragWatch.seen;
  if (seen === null || Math.abs(seen.x - x) > 1 || Math.abs(seen.y - y) > 1) return null;
  const back = document.elementFromPoint(x, y)?.closest('.browse-back');
  if (back) {
    const rowsMarked = document.querySelectorAll('.tree-row.drop-before, .tree-row.drop-inside, .tree-row.drop-after').length;
    return { back: true, marked: back.classList.contains('is-drop-target'), rowsMarked };
  }
  const row = document.elementFromPoint(x, y)?.closest('.tree-row');
  if (!row) return { row: null };
  const list = [...document.querySelectorAll('.tree-list .tree-row')];
  const depth = (r) => r.querySelectorAll('.tree-row-rail').length;
  const from = list.findIndex((r) => r.classList.contains('is-dragging'));
  let end = from + 1;
  while (from >= 0 && end < list.length && depth(list[end]) > depth(list[from])) end += 1;
  const blocked = from >= 0 && list.slice(from, end).includes(row);
  const box = row.getBoundingClientRect();
  const fraction = (y - box.top) / box.height;
  const folder = row.hasAttribute('aria-expanded') || row.querySelector('.tree-row-enter') !== null;
  const zone = folder ? (fraction < 0.25 ? 'before' : fraction > 0.75 ? 'after' : 'inside') : fraction < 0.5 ? 'before' : 'after';
  return {
    row: row.querySelector('.tree-row-name').textContent,
    expected: blocked ? [] : [zone],
    shown: ['before', 'inside', 'after'].filter((z) => row.classList.contains('drop-' + z)),
  };`;

const rowBox = (name) =>
  app.run(
    'const row = [...document.querySelectorAll(".tree-list .tree-row")].find((r) => r.querySelector(".tree-row-name")?.textContent === arguments[0]); if (!row) return null; const b = row.getBoundingClientRect(); return { left: b.left, top: b.top, width: b.width, height: b.height };',
    [name],
  );
const boxOf = (selector) =>
  app.run('const b = document.querySelector(arguments[0])?.getBoundingClientRect(); return b ? { left: b.left, top: b.top, width: b.width, height: b.height } : null;', [selector]);

// The pointer to a point, nudged by a pixel while the page has not seen it there (a drag event comes with motion),
// until the page shows there what it should.
async function stepTo(pointer, x, y) {
  let nudge = 0;
  return eventually(`the page at ${Math.round(x)},${Math.round(y)}`, async () => {
    const px = Math.round(x) + (nudge++ % 2);
    const py = Math.round(y);
    await pointer.move(px, py);
    const at = await app.run(AT_POINT, [px, py]);
    if (at === null) return undefined;
    if (at.back) return at.marked && at.rowsMarked === 0 ? at : undefined;
    if (at.row === null) return at;
    return at.shown.join() === at.expected.join() ? at : undefined;
  });
}

// Drags the row with this name to a target: { row, at } (a fraction of the row's height) or { selector }. `shot`
// names a picture taken while the pointer holds over the target; returns what the page showed there. With `flick`
// ({ dx, dy } from the target's centre) the steps end at that point of the target, and one last move goes to the
// centre, let go as soon as the page has seen the pointer there: a hand that lets go on arriving.
async function dragRow(name, target, { shot, flick } = {}) {
  await app.run(WATCH_DRAGS);
  const pointer = await holdPointer(app, WINDOW_TITLE);
  try {
    const source = await rowBox(name);
    assert.ok(source, `a row ${name}`);
    const start = { x: source.left + Math.min(70, source.width / 2), y: source.top + source.height / 2 };
    // The button goes down once the page has the pointer over the row (nudged by a pixel until it has: a loaded
    // machine may not have handled the motion yet).
    let nudge = 0;
    await eventually(`the pointer over ${name}`, async () => {
      await pointer.move(start.x + (nudge++ % 2), start.y);
      const over = await app.run(
        'return [...document.querySelectorAll(".tree-list .tree-row:hover")].some((r) => r.querySelector(".tree-row-name")?.textContent === arguments[0]);',
        [name],
      );
      return over ? true : undefined;
    });
    await pointer.press();
    // Past the toolkit's drag threshold in small steps along the row, until the page's drag has begun.
    let x = start.x;
    await eventually('the row drag to start', async () => {
      x += 2;
      await pointer.move(x, start.y);
      return (await app.run('return document.querySelector(".tree-row.is-dragging") !== null;')) ? true : undefined;
    });
    const box = target.row !== undefined ? await rowBox(target.row) : await boxOf(target.selector);
    assert.ok(box, `a target ${JSON.stringify(target)}`);
    const centre = { x: box.left + Math.min(70, box.width / 2), y: box.top + box.height * (target.at ?? 0.5) };
    const end = flick === undefined ? centre : { x: centre.x + flick.dx, y: centre.y + flick.dy };
    const steps = Math.max(1, Math.ceil(Math.hypot(end.x - x, end.y - start.y) / 7));
    let at = null;
    for (let i = 1; i <= steps; i += 1) at = await stepTo(pointer, x + ((end.x - x) * i) / steps, start.y + ((end.y - start.y) * i) / steps);
    if (flick !== undefined) {
      const last = { x: Math.round(centre.x), y: Math.round(centre.y) };
      await pointer.move(last.x, last.y);
      at = await eventually(`the page at ${last.x},${last.y}`, async () => (await app.run(AT_POINT, [last.x, last.y])) ?? undefined);
    }
    if (shot !== undefined) {
      await app.screenshot(shot);
      const file = join(tmpdir(), `qm-workspace-drag-${process.pid}.png`);
      await pointer.screenshot(file);
      desktop.save(shot, readFileSync(file));
      rmSync(file, { force: true });
    }
    await pointer.release();
    return at;
  } finally {
    await pointer.close();
  }
}

const dropsSeen = () => app.run('return window.__qmDragWatch.drops;');

// Pictures after a drop wait for the rows' entry to finish.
async function settledScreenshot(name) {
  await app.waitFor(
    'animations to finish',
    'return document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity || a.playState !== "running");',
  );
  await app.screenshot(name);
}

// ---- the account, the received folder and the application ---------------------------------------------------------

async function openWorkspace(options) {
  app = await openApp({ test: 'workspace-drag', env: { ...keyring.env, ...authority.env }, keepHome: true, ...options });
  home = app.home;
}

before(async () => {
  keyring = await startKeyring();
  authority = await startPolkitAuthority();
  await openWorkspace({});
  // The account and its tree, made by the application's own client; a folder shared by a second account and
  // accepted; then signed out, and in again through the sign-in screen, whose first sync brings it all.
  await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     await client.auth.register(args[0], args[1], { email: args[0] + '@example.test' });
     if (!client.isAuthenticated()) await client.auth.login(args[0], args[1]);
     const folder = { type: 'folder', schema: 'qm.folder.v1' };
     const note = { type: 'rich_text', schema: 'qm.richtext.v3' };
     const projects = await client.nodes.create({ label: 'Projects', metadata: folder });
     await client.nodes.create({ label: 'Garden plan', metadata: note, parentNodeId: projects.nodeId });
     const trips = await client.nodes.create({ label: 'Trips', metadata: folder, parentNodeId: projects.nodeId });
     await client.nodes.create({ label: 'Lisbon in spring', metadata: note, parentNodeId: trips.nodeId });
     await client.nodes.create({ label: 'ANNUAL review', metadata: note });
     await client.nodes.create({ label: 'Ideas', metadata: note });
     await client.auth.logout();
     return true;`,
    [USERNAME, PASSWORD],
  );
  peer = startPeerAccount(app.service);
  await peer.ask({ op: 'register', username: PEER });
  const shared = await peer.ask({ op: 'createFolder', label: 'Family recipes', notes: ['Pumpkin soup'] });
  await peer.ask({ op: 'share', nodeId: shared, username: USERNAME });
  await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     await client.auth.login(args[0], args[1]);
     for (const share of await client.shares.getPendingShares()) await client.shares.acceptShare(share.shareId);
     await client.auth.logout();
     return true;`,
    [USERNAME, PASSWORD],
  );
  reader = startPeerAccount(app.service);
  await reader.ask({ op: 'signIn', username: USERNAME });
  await signInThroughScreen(app, { identifier: USERNAME, password: PASSWORD });
  await app.waitFor('the synced tree', 'return document.querySelectorAll(".tree-list .tree-row").length >= 5;');
});

after(async () => {
  reader?.stop();
  peer?.stop();
  await app?.close();
  await authority?.stop();
  await keyring?.stop();
  if (home) await removeHome(home);
});

test('the tree to arrange: own folders and notes, and a folder received from another account', async () => {
  assert.deepEqual(await topLevel(), ['Projects', 'Family recipes', 'ANNUAL review', 'Ideas']);
  assert.deepEqual(await childrenShown('Projects'), ['Garden plan', 'Trips']);
  assert.deepEqual(await serviceTree().then((t) => [t['ANNUAL review'], t['Ideas']]), [
    { parent: null, position: 1 },
    { parent: null, position: 2 },
  ]);
});

test('a note dragged into a folder lands at its end, on the stand-in too', async () => {
  const at = await dragRow('Ideas', { row: 'Projects', at: 0.5 }, { shot: 'into-folder-during' });
  assert.deepEqual(at, { row: 'Projects', expected: ['inside'], shown: ['inside'] });
  await eventually('Ideas inside Projects', async () => ((await childrenShown('Projects')).join() === 'Garden plan,Trips,Ideas' ? true : undefined));
  assert.deepEqual(await topLevel(), ['Projects', 'Family recipes', 'ANNUAL review']);
  await serviceHas('Ideas', { parent: 'Projects', position: 2 });
  await settledScreenshot('into-folder-after');
});

test('a note dropped before a top-level row: the index sent skips the received folder', async () => {
  const at = await dragRow('Ideas', { row: 'ANNUAL review', at: 0.2 }, { shot: 'before-row-during' });
  assert.deepEqual(at, { row: 'ANNUAL review', expected: ['before'], shown: ['before'] });
  await eventually('Ideas before ANNUAL review', async () =>
    (await topLevel()).join() === 'Projects,Family recipes,Ideas,ANNUAL review' ? true : undefined,
  );
  // Second on the screen after the received folder, first of the account's own after Projects.
  await serviceHas('Ideas', { parent: null, position: 1 });
  assert.deepEqual((await serviceTree())['ANNUAL review'], { parent: null, position: 2 });
  await settledScreenshot('before-row-after');
});

test('a note dropped after a folder, inside their parent', async () => {
  const at = await dragRow('Garden plan', { row: 'Trips', at: 0.9 }, { shot: 'after-folder-during' });
  assert.deepEqual(at, { row: 'Trips', expected: ['after'], shown: ['after'] });
  await eventually('Garden plan after Trips', async () => ((await childrenShown('Projects')).join() === 'Trips,Garden plan' ? true : undefined));
  await serviceHas('Garden plan', { parent: 'Projects', position: 1 });
});

test('a folder held over its own subfolder shows no zone, and letting go there moves nothing', async () => {
  const before = await serviceTree();
  const drops = await dropsSeen();
  const at = await dragRow('Projects', { row: 'Trips', at: 0.5 }, { shot: 'own-subfolder-during' });
  assert.deepEqual(at, { row: 'Trips', expected: [], shown: [] });
  await app.waitFor('the drag over', 'return document.querySelector(".tree-row.is-dragging") === null;');
  assert.equal(await dropsSeen(), drops, 'no drop reached the page');
  assert.deepEqual(await childrenShown('Projects'), ['Trips', 'Garden plan']);
  assert.deepEqual(await serviceTree(), before);
});

test('an item of a received folder dropped among the own rows: refused with the reason, nothing moved', async () => {
  const before = await serviceTree();
  await dragRow('Pumpkin soup', { row: 'ANNUAL review', at: 0.8 });
  await app.waitFor('the reason', 'return document.querySelector(".sidebar-line.is-error span")?.textContent === "Cannot move items out of shared folders";');
  assert.deepEqual(await childrenShown('Family recipes'), ['Pumpkin soup']);
  assert.deepEqual(await serviceTree(), before);
  await app.run('document.querySelector(".sidebar-line.is-error .link-button").click(); return true;');
});

test('a move the stand-in refuses: the tree comes back as it was, with the service message', async () => {
  const shownBefore = await rows();
  const before = await serviceTree();
  await standInControl(app.service, 'fault', {
    method: 'PATCH',
    route: '/nodes/:id/move',
    moment: 'before',
    action: 'answer',
    status: 403,
    code: 'ACCESS_DENIED',
    message: REFUSAL,
  });
  await dragRow('ANNUAL review', { row: 'Trips', at: 0.5 });
  await app.waitFor('the refusal', 'return document.querySelector(".sidebar-line.is-error span")?.textContent ?? null;');
  const message = await errorLine();
  assert.match(message, /Moving is switched off for this account\./);
  assert.deepEqual(await topLevel(), ['Projects', 'Family recipes', 'Ideas', 'ANNUAL review']);
  assert.deepEqual((await rows()).filter(([name]) => name !== 'Lisbon in spring'), shownBefore.filter(([name]) => name !== 'Lisbon in spring'));
  assert.deepEqual(await serviceTree(), before);
  await settledScreenshot('refused-by-service');
  await app.run('document.querySelector(".sidebar-line.is-error .link-button").click(); return true;');
});

test('a note dropped on the browse header’s back button goes up to the top level', async () => {
  await app.run('document.querySelector(".view-toggle [role=radio]:nth-child(2)").click(); return true;');
  await app.waitFor('the top level', 'return document.querySelector(".browse-title")?.textContent === "All Notes";');
  await app.run(
    '[...document.querySelectorAll(".tree-list .tree-row")].find((r) => r.querySelector(".tree-row-name").textContent === "Projects").click(); return true;',
  );
  await eventually('inside Projects', async () => ((await rows()).map(([name]) => name).join() === 'Trips,Garden plan' ? true : undefined));
  const at = await dragRow('Garden plan', { selector: '.browse-back' }, { shot: 'back-button-during' });
  // The button shows the drop, and the row passed on the way there no longer shows a zone.
  assert.deepEqual(at, { back: true, marked: true, rowsMarked: 0 });
  await eventually('Garden plan gone up', async () => ((await rows()).map(([name]) => name).join() === 'Trips' ? true : undefined));
  // At the end of the account's own top level: Projects, Ideas, ANNUAL review before it.
  await serviceHas('Garden plan', { parent: null, position: 3 });
  await app.run('document.querySelector(".view-toggle [role=radio]:nth-child(1)").click(); return true;');
  await eventually('the outline', async () =>
    (await topLevel()).join() === 'Projects,Family recipes,Ideas,ANNUAL review,Garden plan' ? true : undefined,
  );
});

test('a note let go as the pointer comes onto the back button’s icon goes up a level', async () => {
  await app.run('document.querySelector(".view-toggle [role=radio]:nth-child(2)").click(); return true;');
  // Browsing comes back to the folder last shown: up to the top level first.
  await app.waitFor(
    'the top level',
    'if (document.querySelector(".browse-title")?.textContent === "All Notes") return true; document.querySelector(".browse-back")?.click(); return false;',
  );
  for (const folder of ['Projects', 'Trips']) {
    await app.run(
      '[...document.querySelectorAll(".tree-list .tree-row")].find((r) => r.querySelector(".tree-row-name").textContent === arguments[0]).click(); return true;',
      [folder],
    );
    await app.waitFor(`inside ${folder}`, 'return document.querySelector(".browse-title")?.textContent === arguments[0];', [folder]);
  }
  await eventually('inside Trips', async () => ((await rows()).map(([name]) => name).join() === 'Lisbon in spring' ? true : undefined));
  const button = await boxOf('.browse-back');
  const icon = await boxOf('.browse-back svg');
  assert.ok(button && icon, 'the back button and its icon');
  // The steps end on the button beside its icon (the button marked there), the last move onto the icon: the one
  // event the page has there is the drag-enter of the icon.
  const beside = (button.left + button.width + icon.left + icon.width) / 2;
  const at = await dragRow('Lisbon in spring', { selector: '.browse-back' }, { flick: { dx: beside - (button.left + button.width / 2), dy: 0 } });
  assert.deepEqual(at, { back: true, marked: true, rowsMarked: 0 });
  await eventually('Lisbon in spring gone up', async () => ((await rows()).map(([name]) => name).join() === '' ? true : undefined));
  await serviceHas('Lisbon in spring', { parent: 'Projects', position: 1 });
  await app.run('document.querySelector(".view-toggle [role=radio]:nth-child(1)").click(); return true;');
  await eventually('the outline', async () => ((await childrenShown('Projects')).join() === 'Trips,Lisbon in spring' ? true : undefined));
});

test('no row drag was taken for files or text dropped from another program', async () => {
  assert.equal(await app.run('return window.__qmDragWatch.fileHighlight;'), false);
  assert.ok(!(await topLevel()).includes('Inbox'), 'nothing was captured');
});

test('after a restart the application shows the tree as arranged', async () => {
  await app.close();
  // The reader's session stays on the stand-in, which restarts with the application's home.
  reader.stop();
  await openWorkspace({ home, test: 'workspace-drag-restart' });
  await app.waitFor('the workspace after the restart', 'return document.querySelectorAll(".tree-list .tree-row").length >= 5;');
  assert.deepEqual(await topLevel(), ['Projects', 'Family recipes', 'Ideas', 'ANNUAL review', 'Garden plan']);
  assert.deepEqual(await childrenShown('Projects'), ['Trips', 'Lisbon in spring']);
  await settledScreenshot('after-restart');
});
