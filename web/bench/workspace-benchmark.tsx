// The workspace's tree at 10,000 nodes in the real web view: the forest built and its outline rendered with the
// real modules (every folder open), then a folder of 100 notes moved into another; beside it the same rows built
// with plain DOM calls and the same rows moved directly. Also the signature check that lets an unchanged reload
// skip the rebuild, and the whole workspace selecting notes in that tree beside a 12-node one.
// Answers with the times of every round; nothing here passes or fails on time.
import { render } from 'preact';
import { useRef } from 'preact/hooks';

import {
  buildTree,
  type Forest,
  moveTreeItem,
  outlineRows,
  rowsSignature,
  type TreeItem,
  type TreeNodeRow,
  type TreeRowCallbacks,
  TreeRows,
  WorkspaceView,
} from '../workspace';
import { fakeWorkspaceRepository } from '../workspace/testing';
import type { QuillmarkClient } from '../client';

const USER = 'bench-user';
export const BIG_TREE_SIZE = 10_000;
export const MOVED_FOLDER = 'moved-folder';
export const MOVE_TARGET = 'f0';
const MOVED_NOTES = 100;

function node(nodeId: string, parent: string | null, position: number, type: string): TreeNodeRow {
  return {
    nodeId,
    parentNodeId: parent,
    ownerUserId: USER,
    label: `${type === 'folder' ? 'Folder' : 'Note'} ${nodeId}`,
    metadata: { type },
    position,
    createdAt: '2026-03-01T09:00:00Z',
    updatedAt: '2026-03-01T09:00:00Z',
  };
}

/**
 * 10,000 rows: ten top-level folders, each with folders three levels further down (5, 4 and 2 per level), notes
 * spread over the deepest folders, and one more top-level folder holding the 100 notes the move takes.
 */
export function bigTreeRows(): TreeNodeRow[] {
  const rows: TreeNodeRow[] = [node(MOVED_FOLDER, null, 10, 'folder')];
  for (let i = 0; i < MOVED_NOTES; i++) rows.push(node(`m${i}`, MOVED_FOLDER, i, 'rich_text'));
  const deepest: string[] = [];
  const level = (parent: string | null, prefix: string, count: number, depth: number) => {
    for (let i = 0; i < count; i++) {
      const id = `${prefix}${i}`;
      rows.push(node(id, parent, i, 'folder'));
      if (depth === 4) deepest.push(id);
      else level(id, `${id}-`, [5, 4, 2][depth - 1]!, depth + 1);
    }
  };
  level(null, 'f', 10, 1);
  const positions = new Map<string, number>();
  for (let n = 0; rows.length < BIG_TREE_SIZE; n++) {
    const parent = deepest[n % deepest.length]!;
    const position = positions.get(parent) ?? 0;
    positions.set(parent, position + 1);
    rows.push(node(`n${n}`, parent, position, n % 3 === 0 ? 'todo' : 'rich_text'));
  }
  return rows;
}

function allFolderIds(forest: Forest, into = new Set<string>()): Set<string> {
  for (const item of forest) {
    if (item.kind !== 'folder') continue;
    into.add(item.id);
    allFolderIds(item.children, into);
  }
  return into;
}

const EMPTY = new Set<string>();
const noop = () => undefined;

const CALLBACKS: TreeRowCallbacks = {
  onToggle: noop,
  onSelect: noop,
  onContextMenu: noop,
  onDragStart: noop,
  onDragEnd: noop,
  onDragOver: noop,
  onDrop: noop,
  acceptsDrop: () => false,
};

// Props as the workspace passes them: without a drag or conflicts the sets stay the same objects. The list scrolls
// in the whole height of the page.
function Outline({ forest, expanded }: { forest: Forest; expanded: ReadonlySet<string> }) {
  const scroller = useRef<HTMLDivElement>(null);
  return (
    <div class="tree-list" ref={scroller} style={{ height: '100%' }}>
      <div class="tree-rows">
        <TreeRows
          rows={outlineRows(forest, expanded)}
          mode="outline"
          animate
          selectedId={null}
          expandedIds={expanded}
          draggingId={null}
          dropTarget={null}
          conflictIds={EMPTY}
          containsConflictIds={EMPTY}
          callbacks={CALLBACKS}
          scroller={scroller}
        />
      </div>
    </div>
  );
}

/** The same rows as the outline draws, made one element at a time. */
function plainRow(item: TreeItem, depth: number): HTMLElement {
  const row = document.createElement('button');
  row.type = 'button';
  row.className = 'tree-row';
  row.dataset.nodeId = item.id;
  row.title = item.name;
  for (let i = 0; i < depth; i++) {
    const rail = document.createElement('span');
    rail.className = 'tree-row-rail';
    row.append(rail);
  }
  const disclosure = document.createElement('span');
  disclosure.className = 'tree-row-disclosure';
  const glyph = document.createElement('span');
  glyph.className = 'tree-row-glyph';
  const text = document.createElement('span');
  text.className = 'tree-row-text';
  const name = document.createElement('span');
  name.className = 'tree-row-name';
  name.textContent = item.name;
  text.append(name);
  row.append(disclosure, glyph, text);
  if (item.kind === 'folder' && item.children.length > 0) {
    const count = document.createElement('span');
    count.className = 'tree-row-count';
    count.textContent = String(item.children.length);
    row.append(count);
  }
  return row;
}

function plainRows(forest: Forest, depth: number, into: HTMLElement): void {
  for (const item of forest) {
    into.append(plainRow(item, depth));
    plainRows(item.children, depth + 1, into);
  }
}

/** Moves a row and the rows under it directly: one rail more each, placed first under the target's row. */
function plainMove(list: HTMLElement, movedId: string, targetId: string, subtreeSize: number): void {
  const first = list.querySelector<HTMLElement>(`[data-node-id="${movedId}"]`)!;
  const moving: HTMLElement[] = [first];
  for (
    let next = first.nextElementSibling;
    moving.length < subtreeSize && next !== null;
    next = next.nextElementSibling
  )
    moving.push(next as HTMLElement);
  const anchor = list.querySelector<HTMLElement>(`[data-node-id="${targetId}"]`)!.nextElementSibling;
  for (const row of moving) {
    const rail = document.createElement('span');
    rail.className = 'tree-row-rail';
    row.prepend(rail);
    list.insertBefore(row, anchor);
  }
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

async function laidOut(host: HTMLElement, start: number): Promise<number> {
  // A long list draws again once it has measured its scroller, in the turn after the first: those draws count.
  for (let turn = 0; turn < 8; turn++) await Promise.resolve();
  void host.offsetHeight;
  const time = performance.now() - start;
  await frame();
  return time;
}

function roundsOf(args: unknown): number {
  const rounds = (args as { rounds?: unknown } | null)?.rounds;
  return typeof rounds === 'number' && Number.isInteger(rounds) && rounds > 0 ? rounds : 3;
}

async function workspaceTreeBenchmark(args: unknown): Promise<unknown> {
  const rounds = roundsOf(args);
  const rows = bigTreeRows();
  const host = document.createElement('div');
  host.className = 'workspace-sidebar';
  host.style.cssText = 'position:fixed;inset:0;width:320px;overflow:auto;';
  document.body.append(host);
  const times = {
    buildRenderMs: [] as number[],
    plainBuildMs: [] as number[],
    moveMs: [] as number[],
    plainMoveMs: [] as number[],
    signatureMs: [] as number[],
    buildMs: [] as number[],
  };
  let drawnRows = 0;
  let movedUnder = '';
  try {
    for (let round = 0; round < rounds; round++) {
      // The real modules: the forest built from the rows and the outline rendered with every folder open.
      let start = performance.now();
      const forest = buildTree(rows, USER);
      const expanded = allFolderIds(forest);
      render(<Outline forest={forest} expanded={expanded} />, host);
      times.buildRenderMs.push(await laidOut(host, start));
      drawnRows = host.querySelectorAll('.tree-row').length;

      start = performance.now();
      const moved = moveTreeItem(forest, MOVED_FOLDER, MOVE_TARGET, 0);
      render(<Outline forest={moved} expanded={expanded} />, host);
      times.moveMs.push(await laidOut(host, start));
      const after = host.querySelector<HTMLElement>(`[data-node-id="${MOVE_TARGET}"]`)
        ?.nextElementSibling as HTMLElement | null;
      movedUnder = after?.dataset.nodeId ?? '';
      render(null, host);

      // The same rows with plain DOM calls, and the same move done directly.
      start = performance.now();
      const plainForest = buildTree(rows, USER);
      const list = document.createElement('div');
      list.className = 'tree-rows';
      plainRows(plainForest, 0, list);
      host.append(list);
      times.plainBuildMs.push(await laidOut(host, start));
      start = performance.now();
      plainMove(list, MOVED_FOLDER, MOVE_TARGET, MOVED_NOTES + 1);
      times.plainMoveMs.push(await laidOut(host, start));
      list.remove();

      // An unchanged reload: the signature of the rows read again equals the last one, and nothing is rebuilt.
      const last = await rowsSignature(USER, rows);
      const reread = rows.map((row) => ({ ...row }));
      start = performance.now();
      const same = (await rowsSignature(USER, reread)) === last;
      times.signatureMs.push(performance.now() - start);
      if (!same) throw new Error('the signature of unchanged rows differs');
      start = performance.now();
      buildTree(reread, USER);
      times.buildMs.push(performance.now() - start);
    }
  } finally {
    render(null, host);
    host.remove();
  }
  return { nodes: rows.length, drawnRows, movedUnder, ...times };
}

// ---- selecting notes in the whole workspace -------------------------------------------------------------------

const SMALL_TREE: readonly TreeNodeRow[] = [
  node('s-f0', null, 0, 'folder'),
  ...Array.from({ length: 5 }, (_, i) => node(`s-a${i}`, 's-f0', i, 'rich_text')),
  node('s-f1', null, 1, 'folder'),
  ...Array.from({ length: 5 }, (_, i) => node(`s-b${i}`, 's-f1', i, 'rich_text')),
];

const bodyOf = (id: string) => `Body of ${id}`;

// The workspace's repository over rows in memory: every note opens with a short rich text of its own.
function memoryRepository(rows: readonly TreeNodeRow[]) {
  const byId = new Map(rows.map((row) => [row.nodeId, row]));
  return {
    getTreeNodes: async () => [...rows],
    currentUserId: async () => USER,
    listOutbox: async () => [],
    hasUnresolvedOutbox: async () => false,
    getNode: async (id: string) => {
      const row = byId.get(id);
      if (row === undefined) throw new Error(`no node ${id}`);
      return {
        nodeId: id,
        label: row.label,
        metadata: row.metadata,
        content: { text: `<p>${bodyOf(id)}</p>` },
        contentVersion: 1,
      };
    },
    update: async () => ({}),
    resolveConflictKeepMine: async () => ({}),
    resolveConflictTakeServer: async () => ({}),
    listCachedAttachments: async () => [],
  };
}

// Signed out, with the page's crypto there: a note without a password of its own opens at once.
const OFFLINE_CLIENT = {
  isAuthenticated: () => false,
  crypto: {},
  favorites: { getFavorites: async () => [], addFavorite: async () => {}, removeFavorite: async () => {} },
  recent: { getRecentNodes: async () => [], trackNodeAccess: async () => {} },
} as unknown as QuillmarkClient;

/**
 * Resolves once `ready()` holds, with the time it first held: checked at every change under `root`, and at every frame
 * for what changes without a mutation (a field's value).
 */
function whenHolds(root: Node, ready: () => boolean, what: string): Promise<number> {
  return new Promise((resolve, reject) => {
    let done = false;
    const stop = () => {
      done = true;
      observer.disconnect();
      clearTimeout(timer);
    };
    const check = () => {
      if (done || !ready()) return;
      stop();
      resolve(performance.now());
    };
    const timer = setTimeout(() => {
      stop();
      reject(new Error(`timed out waiting for ${what}`));
    }, 20_000);
    const observer = new MutationObserver(check);
    observer.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
    const poll = () => {
      check();
      if (!done) requestAnimationFrame(poll);
    };
    poll();
  });
}

const rowOf = (root: ParentNode, id: string) => root.querySelector<HTMLElement>(`.tree-row[data-node-id="${id}"]`);

function press(row: HTMLElement, altKey = false): void {
  row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, altKey }));
}

interface OpenTimes {
  readonly selectMs: number[];
  readonly drawnRows: number;
}

// Mounts the workspace over the rows, opens every folder (a second Alt-press on a top folder opens all below it),
// then presses each note in turn: selecting is the press until its row is drawn selected and laid out.
async function selectAndOpen(rows: readonly TreeNodeRow[], notes: readonly string[]): Promise<OpenTimes> {
  const host = document.createElement('div');
  host.className = 'app';
  host.style.cssText = 'position:fixed;inset:0;height:100vh;';
  document.body.append(host);
  const storage = new Map<string, string>();
  const memoryStorage = {
    getItem: (key: string) => storage.get(key) ?? null,
    setItem: (key: string, value: string) => void storage.set(key, value),
    removeItem: (key: string) => void storage.delete(key),
  } as unknown as Storage;
  try {
    render(
      <WorkspaceView
        client={OFFLINE_CLIENT}
        repository={fakeWorkspaceRepository(memoryRepository(rows))}
        sync="offline"
        syncMessage={null}
        onRetrySync={noop}
        onRequestSignIn={noop}
        onLock={async () => {}}
        onSignOut={async () => {}}
        theme="light"
        setTheme={noop}
        storage={memoryStorage}
      />,
      host,
    );
    const forest = buildTree(rows, USER);
    const topFolders = forest.map((item) => item.id);
    await whenHolds(
      host,
      () => topFolders.every((id) => rowOf(host, id)?.getAttribute('aria-expanded') === 'true'),
      'the tree',
    );
    // From the last up, so the folders still to open stay near the top of the list, where its rows are drawn.
    for (const id of [...topFolders].reverse()) {
      press(rowOf(host, id)!, true);
      await whenHolds(host, () => rowOf(host, id)?.getAttribute('aria-expanded') === 'false', `${id} closed`);
      press(rowOf(host, id)!, true);
      await whenHolds(host, () => rowOf(host, id)?.getAttribute('aria-expanded') === 'true', `${id} open`);
    }
    await frame();
    const drawnRows = host.querySelectorAll('.tree-row').length;
    const selectMs: number[] = [];
    const list = host.querySelector<HTMLElement>('.tree-list')!;
    const order = outlineRows(forest, allFolderIds(forest)).map((shown) => shown.item.id);
    for (const id of notes) {
      // Scrolled to the note first, as a user would: a long list draws only the rows in view.
      const pitch = host.querySelector('.tree-row')!.getBoundingClientRect().height;
      list.scrollTop = Math.max(0, order.indexOf(id) * pitch - list.clientHeight / 2);
      await whenHolds(host, () => rowOf(host, id) !== null, `${id} drawn`);
      await frame();
      const row = rowOf(host, id)!;
      const start = performance.now();
      const selected = whenHolds(
        host,
        () => rowOf(host, id)?.classList.contains('is-selected') === true,
        `${id} selected`,
      );
      press(row);
      await selected;
      void host.offsetHeight;
      selectMs.push(performance.now() - start);
      await frame();
    }
    return { selectMs, drawnRows };
  } finally {
    render(null, host);
    host.remove();
  }
}

// The same press on plain DOM rows: the click moves the selected mark from one row to the next.
async function plainSelect(forest: Forest, notes: readonly string[]): Promise<number[]> {
  const list = document.createElement('div');
  list.className = 'tree-rows';
  list.style.cssText = 'position:fixed;inset:0;width:320px;overflow:auto;';
  plainRows(forest, 0, list);
  document.body.append(list);
  list.addEventListener('click', (event) => {
    const row = (event.target as Element).closest<HTMLElement>('.tree-row');
    if (row === null) return;
    list.querySelector('.is-selected')?.classList.remove('is-selected');
    row.classList.add('is-selected');
  });
  const times: number[] = [];
  try {
    await frame();
    for (const id of notes) {
      const start = performance.now();
      press(rowOf(list, id)!);
      void list.offsetHeight;
      times.push(performance.now() - start);
      await frame();
    }
  } finally {
    list.remove();
  }
  return times;
}

async function workspaceOpenBenchmark(args: unknown): Promise<unknown> {
  const rounds = roundsOf(args);
  const big = bigTreeRows();
  // Notes spread over the tree, two different ones per round so each press changes the selection.
  const bigNotes = Array.from({ length: rounds * 2 }, (_, i) => `n${(i * 4099) % 9000}`);
  const smallNotes = Array.from({ length: rounds * 2 }, (_, i) => (i % 2 === 0 ? `s-a${i % 5}` : `s-b${i % 5}`));
  const large = await selectAndOpen(big, bigNotes);
  const small = await selectAndOpen(SMALL_TREE, smallNotes);
  const plainSelectMs = await plainSelect(buildTree(big, USER), bigNotes);
  return {
    nodes: big.length,
    drawnRows: large.drawnRows,
    smallNodes: SMALL_TREE.length,
    selectMs: large.selectMs,
    smallSelectMs: small.selectMs,
    plainSelectMs,
  };
}

export const WORKSPACE_BENCHMARK_CASES = {
  'benchmark-workspace-tree': workspaceTreeBenchmark,
  'benchmark-workspace-open': workspaceOpenBenchmark,
};
