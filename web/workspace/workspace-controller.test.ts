import { describe, expect, it, vi } from 'vitest';

import { findTreeItem, type TreeNodeRow } from './tree/tree';
import {
  countShares,
  createWorkspaceController,
  type EditorHostHandle,
  type SharingPort,
  startSavePrintPoll,
  type WorkspaceControllerPorts,
  type WorkspaceRepository,
} from './workspace-controller';
import { forestOf, type OutboxRow } from './workspace-state';

function row(id: string, fields: Partial<TreeNodeRow> & { type?: string } = {}): TreeNodeRow {
  const { type = 'rich_text', ...rest } = fields;
  return {
    nodeId: id,
    parentNodeId: null,
    ownerUserId: 'me',
    label: id,
    metadata: { type },
    position: 0,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    ...rest,
  };
}

const TREE = [
  row('f', { type: 'folder' }),
  row('f-sub', { type: 'folder', parentNodeId: 'f' }),
  row('f-sub-note', { parentNodeId: 'f-sub' }),
  row('n', { position: 1 }),
];

const PLAN_PRINT = { title: 'Plan', bodyHtml: '<p>Beds</p>', kind: 'rich' } as const;

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setup(
  options: { repository?: WorkspaceRepository; host?: EditorHostHandle | null } & Partial<
    Pick<WorkspaceControllerPorts, 'sharing' | 'printNote' | 'requestSync' | 'isSignedIn' | 'unlockGate' | 'unlocks'>
  > = {},
) {
  const repository = options.repository ?? makeRepository();
  const onLock = vi.fn(async () => {});
  const onSignOut = vi.fn(async () => {});
  const controller = createWorkspaceController({
    repository,
    isSignedIn: options.isSignedIn ?? (() => true),
    host: () => options.host ?? null,
    onLock,
    onSignOut,
    setMenuEnabled: async () => {},
    translate: (key, values) => (values === undefined ? key : `${key} ${JSON.stringify(values)}`),
    storage: null,
    log: () => undefined,
    ...(options.sharing === undefined ? {} : { sharing: options.sharing }),
    ...(options.printNote === undefined ? {} : { printNote: options.printNote }),
    ...(options.requestSync === undefined ? {} : { requestSync: options.requestSync }),
    ...(options.unlockGate === undefined ? {} : { unlockGate: options.unlockGate }),
    ...(options.unlocks === undefined ? {} : { unlocks: options.unlocks }),
  });
  return { controller, repository, onLock, onSignOut, state: () => controller.store.getSnapshot() };
}

function makeRepository(rows: readonly TreeNodeRow[] = TREE, outbox: readonly OutboxRow[] = []) {
  const holder = { rows, outbox };
  const repository = {
    holder,
    getTreeNodes: vi.fn(async () => holder.rows),
    currentUserId: vi.fn(async () => 'me'),
    listOutbox: vi.fn(async () => holder.outbox),
    hasUnresolvedOutbox: vi.fn(async () => holder.outbox.length > 0),
    create: vi.fn(async (input: { label: string; metadata: { type: string }; parentNodeId: string | null }) =>
      row(`new-${input.label}`, { label: input.label, parentNodeId: input.parentNodeId, type: input.metadata.type }),
    ),
    move: vi.fn(async (_id: string, _parent: string | null, _index: number) => {}),
  };
  return repository;
}

describe("the timer's reload", () => {
  // Each tick: the vault's change mark and the sign-in then, and whether the rows are read again.
  type Tick = readonly [mark: string | null, signedIn: boolean, readsRows: boolean];
  it.each<[string, readonly Tick[]]>([
    [
      'an unchanged vault is read once',
      [
        ['1/1', true, true],
        ['1/1', true, false],
        ['1/1', true, false],
      ],
    ],
    [
      'a write moves the mark and the rows are read again',
      [
        ['1/1', true, true],
        ['2/1', true, true],
        ['2/1', true, false],
      ],
    ],
    [
      "another connection's commit moves it too",
      [
        ['1/1', true, true],
        ['1/2', true, true],
      ],
    ],
    [
      'a store that cannot tell is read every time',
      [
        [null, true, true],
        [null, true, true],
      ],
    ],
    [
      // A read of every row holds the vault's calls for seconds in a large tree; the mark moves with a rollback too.
      'an unchanged vault is not read again however long it stays so, and a rollback is read',
      [
        ['1/1/0', true, true],
        ...Array.from({ length: 40 }, (): Tick => ['1/1/0', true, false]),
        ['1/1/1', true, true],
        ['1/1/1', true, false],
      ],
    ],
    [
      'a change of sign-in is read even over an unchanged vault',
      [
        ['1/1', true, true],
        ['1/1', false, true],
        ['1/1', false, false],
      ],
    ],
  ])('%s', async (_, ticks) => {
    const repository = { ...makeRepository(), changeMark: vi.fn(async (): Promise<string | null> => null) };
    let signedIn = true;
    const { controller } = setup({ repository, isSignedIn: () => signedIn });
    for (const [mark, nowSignedIn, readsRows] of ticks) {
      repository.changeMark.mockResolvedValueOnce(mark);
      signedIn = nowSignedIn;
      repository.getTreeNodes.mockClear();
      await controller.reloadIfChanged();
      expect(repository.getTreeNodes).toHaveBeenCalledTimes(readsRows ? 1 : 0);
    }
  });

  it("takes the mark of any reload's rows, asked for before them: the first tick after the mount reads nothing", async () => {
    const repository = { ...makeRepository(), changeMark: vi.fn(async (): Promise<string | null> => '1/1') };
    const { controller } = setup({ repository });
    await controller.reload();
    const [markAsked] = repository.changeMark.mock.invocationCallOrder;
    const [rowsAsked] = repository.getTreeNodes.mock.invocationCallOrder;
    expect(markAsked).toBeLessThan(rowsAsked ?? 0);
    await controller.reloadIfChanged();
    expect(repository.getTreeNodes).toHaveBeenCalledTimes(1);
    repository.changeMark.mockResolvedValue('2/1');
    await controller.reloadIfChanged();
    expect(repository.getTreeNodes).toHaveBeenCalledTimes(2);
  });

  // A reload asked while a read is under way (at start-up the sync's state changes while the first read of a large
  // tree runs): the marks then, and how many times the rows are read in all.
  it.each<[string, readonly string[], number]>([
    ['over the same mark it waits for the read under way', ['1/1', '1/1', '1/1'], 1],
    ['a write since the read began reads again', ['1/1', '2/1'], 2],
  ])('%s', async (_, marks, reads) => {
    const repository = { ...makeRepository(), changeMark: vi.fn(async (): Promise<string | null> => null) };
    for (const mark of marks) repository.changeMark.mockResolvedValueOnce(mark);
    const rows = deferred<readonly TreeNodeRow[]>();
    repository.getTreeNodes.mockReturnValueOnce(rows.promise);
    const { controller, state } = setup({ repository });
    const first = controller.reload();
    const later = marks.slice(1).map(() => controller.reloadIfChanged());
    await vi.waitFor(() => expect(repository.changeMark).toHaveBeenCalledTimes(marks.length));
    rows.resolve(TREE);
    await Promise.all([first, ...later]);
    expect(repository.getTreeNodes).toHaveBeenCalledTimes(reads);
    expect(state().tree.phase).toBe('ready');
    expect(forestOf(state()).map((item) => item.id)).toEqual(['f', 'n']);
  });

  it('reads again after a failed read, and after a mark that could not be read', async () => {
    const repository = { ...makeRepository(), changeMark: vi.fn(async (): Promise<string | null> => '1/1') };
    repository.getTreeNodes.mockRejectedValueOnce(new Error('disk gone'));
    const { controller, state } = setup({ repository });
    await controller.reloadIfChanged();
    expect(state().tree.phase).toBe('error');
    await controller.reloadIfChanged();
    expect(state().tree.phase).toBe('ready');
    repository.changeMark.mockRejectedValueOnce(new Error('vault closed'));
    repository.getTreeNodes.mockClear();
    await controller.reloadIfChanged();
    expect(repository.getTreeNodes).toHaveBeenCalledTimes(1);
  });
});

describe('reload', () => {
  it('an unchanged reload keeps the same forest and still takes the new outbox rows', async () => {
    const { controller, repository, state } = setup();
    await controller.reload();
    const tree = state().tree;
    expect(state().revision).toBe(1);
    (repository as ReturnType<typeof makeRepository>).holder.outbox = [{ nodeId: 'n', status: 'pending' }];
    await controller.reload();
    expect(state().tree).toBe(tree);
    expect(state().revision).toBe(1);
    expect(state().outbox).toEqual([{ nodeId: 'n', status: 'pending', conflictKind: undefined }]);
  });

  // Two loads under way before anything is drawn: the first is drawn at once, without writing its rows' text; the
  // second is compared with it and draws only what differs.
  it.each([
    ['the same rows draw once', TREE, 1, ['f', 'n']],
    ['rows that changed meanwhile draw again', [...TREE, row('late', { position: 2 })], 2, ['f', 'n', 'late']],
  ])('overlapping first loads: %s', async (_case, secondRows, revision, topIds) => {
    const repository = makeRepository();
    const { controller, state } = setup({ repository });
    repository.getTreeNodes.mockResolvedValueOnce(TREE).mockResolvedValueOnce(secondRows);
    const first = controller.reload();
    const second = controller.reload();
    await first;
    const drawn = state().tree;
    expect(drawn.phase).toBe('ready');
    expect(state().signature).toBeNull();
    await second;
    expect(state().revision).toBe(revision);
    if (revision === 1) expect(state().tree).toBe(drawn);
    expect(forestOf(state()).map((item) => item.id)).toEqual(topIds);
    // A later reload of the rows on screen keeps them as they are.
    const settled = state().tree;
    repository.holder.rows = secondRows;
    await controller.reload();
    expect(state().tree).toBe(settled);
    expect(state().revision).toBe(revision);
  });

  // The first load is drawn without a comparison. Its rows' signature is taken once the tree is painted, and the
  // rows are not kept for the reload that compares with it: what becomes of those row objects afterwards is not seen.
  it('the first drawn load takes its signature after the paint and keeps no rows for a later reload', async () => {
    // The last row counts the reads of its name: one as the tree is built, one as the signature is taken.
    let nameReads = 0;
    const read: TreeNodeRow[] = TREE.map((node) => ({ ...node }));
    read[3] = Object.defineProperty({ ...TREE[3]! }, 'label', {
      enumerable: true,
      get: () => {
        nameReads += 1;
        return TREE[3]!.label;
      },
    });
    const repository = makeRepository(read);
    const { controller, state } = setup({ repository });
    await controller.reload();
    expect(state().signature).toBeNull();
    const readsByTheBuild = nameReads;
    await vi.waitFor(() => expect(nameReads).toBeGreaterThan(readsByTheBuild));
    read[3] = { ...TREE[3]!, label: 'changed in the list the first load read' };
    repository.holder.rows = TREE;
    const drawn = state().tree;
    await controller.reload();
    expect(state().tree).toBe(drawn);
    expect(state().revision).toBe(1);
    // A reload that draws keeps the short signature of its rows, not their text.
    repository.holder.rows = [...TREE, row('late', { position: 2 })];
    await controller.reload();
    expect(state().revision).toBe(2);
    expect(state().signature).toMatch(/^[0-9a-f]{16}$/);
  });

  it('opens every top-level folder on the first load only', async () => {
    const { controller, repository, state } = setup();
    await controller.reload();
    expect([...state().expandedIds]).toEqual(['f']);
    controller.toggle('f', false);
    (repository as ReturnType<typeof makeRepository>).holder.rows = [
      ...TREE,
      row('g', { type: 'folder', position: 2 }),
    ];
    await controller.reload();
    expect([...state().expandedIds]).toEqual([]);
  });

  it('a first sign-in that reads an empty vault opens the top-level folders once the download arrives', async () => {
    const repository = makeRepository([]);
    const { controller, state } = setup({ repository });
    await controller.reload();
    expect(state().expandedIds.size).toBe(0);
    repository.holder.rows = TREE;
    await controller.reload();
    expect([...state().expandedIds]).toEqual(['f']);
  });

  it('a failed read shows the error, and trying again with the same data shows the tree', async () => {
    const repository = makeRepository();
    repository.getTreeNodes.mockRejectedValueOnce(new Error('disk gone'));
    const { controller, state } = setup({ repository });
    await controller.reload();
    expect(state().tree).toEqual({ phase: 'error', message: 'disk gone' });
    await controller.reload();
    expect(state().tree.phase).toBe('ready');
  });

  it('an older reload that finishes last does not lay its tree over a newer one', async () => {
    const repository = makeRepository();
    const slow = deferred<TreeNodeRow[]>();
    repository.getTreeNodes.mockImplementationOnce(() => slow.promise);
    const { controller, state } = setup({ repository });
    const first = controller.reload();
    repository.holder.rows = [row('newer')];
    await controller.reload();
    slow.resolve([row('older')]);
    await first;
    expect(forestOf(state()).map((item) => item.id)).toEqual(['newer']);
  });
});

describe('browse navigation', () => {
  it('Back returns to the previous folder with a back slide and pops the history', async () => {
    const { controller, state } = setup();
    await controller.reload();
    controller.setView('browse');
    controller.navigate('f');
    controller.navigate('f-sub');
    expect(state().slide).toBe('forward');
    expect(state().history).toEqual([null, 'f']);
    controller.navigate('f-sub');
    expect(state().history).toEqual([null, 'f']);
    controller.menuAction('go_back', document);
    expect(state().browseFolderId).toBe('f');
    expect(state().slide).toBe('back');
    expect(state().history).toEqual([null]);
  });

  it('a browse folder that disappears falls back to the top level, history untouched', async () => {
    const { controller, repository, state } = setup();
    await controller.reload();
    controller.setView('browse');
    controller.navigate('f');
    (repository as ReturnType<typeof makeRepository>).holder.rows = [row('n')];
    await controller.reload();
    expect(state().browseFolderId).toBeNull();
    expect(state().history).toEqual([null]);
  });
});

describe('opening an item', () => {
  it.each([
    // case, item pressed, whether the open note may be left, the rows read ahead
    ['a note has its row read ahead once it may open, before it is drawn open', 'n', true, [['n', null]]],
    ['a folder reads nothing ahead', 'f', true, []],
    ['a note whose opening the open note refuses reads nothing ahead', 'n', false, []],
  ] as const)('%s', async (_case, id, mayLeave, readsAhead) => {
    const repository = makeRepository();
    const seen: (readonly [string, string | null])[] = [];
    const { controller, state } = setup({
      repository: {
        ...repository,
        readAhead: async (nodeId: string) => void seen.push([nodeId, state().openItem?.id ?? null]),
      },
      host: fakeHost({ tryLeave: async () => mayLeave }),
    });
    await controller.reload();
    const item = findTreeItem(forestOf(state()), id);
    if (item === null) throw new Error('no item ' + id);
    await controller.open(item);
    expect(seen).toEqual(readsAhead);
    expect(state().openItem?.id ?? null).toBe(mayLeave ? id : null);
  });
});

describe('deep links', () => {
  it('a link to a note not on this computer says so and changes nothing else', async () => {
    const { controller, state } = setup();
    await controller.reload();
    await controller.openDeepLink('absent');
    expect(state().statusLine).toBe('workspace.errors.linkNotFound');
    expect(state().openItem).toBeNull();
  });

  it('a link into a collapsed folder expands its ancestors, clears the search and opens it', async () => {
    const { controller, state } = setup();
    await controller.reload();
    controller.toggle('f', false);
    controller.setQuery('zzz');
    await controller.openDeepLink('f-sub-note');
    expect(state().expandedIds.has('f') && state().expandedIds.has('f-sub')).toBe(true);
    expect(state().query).toBe('');
    expect(state().openItem?.id).toBe('f-sub-note');
    expect(state().pendingReveal).toBe('f-sub-note');
  });
});

describe('sign-out', () => {
  it('three outbox rows, one a conflict, ask in the pending variant and confirming discards', async () => {
    const outbox = [
      { nodeId: 'a', status: 'pending' },
      { nodeId: 'b', status: 'in_flight' },
      { nodeId: 'n', status: 'conflict' },
    ];
    const { controller, onSignOut, state } = setup({ repository: makeRepository(TREE, outbox) });
    await controller.reload();
    await controller.requestSignOut();
    expect(state().signOut).toBe('pending');
    expect(state().outbox).toHaveLength(3);
    await controller.confirmSignOut();
    expect(onSignOut).toHaveBeenCalledWith({ discardPending: true });
  });

  it('a queue that cannot be read asks in the pending variant, and confirming signs out discarding it', async () => {
    const repository = makeRepository(TREE, []);
    const { controller, onSignOut, state } = setup({ repository });
    await controller.reload();
    repository.hasUnresolvedOutbox = vi.fn(async () => Promise.reject(new Error('CORRUPT')));
    await controller.requestSignOut();
    expect(state().signOut).toBe('pending');
    expect(state().errorLine).toBeNull();
    await controller.confirmSignOut();
    expect(onSignOut).toHaveBeenCalledWith({ discardPending: true });
  });

  it('nothing follows when the open note may not be left', async () => {
    const host = { tryLeave: vi.fn(async () => false) } as unknown as EditorHostHandle;
    const { controller, state } = setup({ host });
    await controller.reload();
    await controller.requestSignOut();
    expect(state().signOut).toBeNull();
  });
});

describe('lock', () => {
  const host = (commit: () => Promise<void>) => ({ commitDraft: vi.fn(commit) }) as unknown as EditorHostHandle;

  it('a chosen Lock whose save failed stays open with the failure; choosing Lock again locks', async () => {
    const { controller, onLock, state } = setup({ host: host(async () => Promise.reject(new Error('disk full'))) });
    controller.menuAction('lock', document);
    await vi.waitFor(() => expect(state().errorLine).toContain('workspace.errors.lockSaveFailed'));
    expect(state().errorLine).toContain('disk full');
    expect(onLock).not.toHaveBeenCalled();
    await controller.lock(true);
    expect(onLock).toHaveBeenCalledTimes(1);
  });

  it('the auto-lock and a saved note lock at once', async () => {
    const failing = setup({ host: host(async () => Promise.reject(new Error('x'))) });
    await failing.controller.lock(false);
    expect(failing.onLock).toHaveBeenCalledTimes(1);
    const saved = setup({ host: host(async () => {}) });
    await saved.controller.lock(true);
    expect(saved.onLock).toHaveBeenCalledTimes(1);
  });
});

describe('context-menu intents', () => {
  it('a node menu opens a dialog and closes; Collapse All closes every folder', async () => {
    const { controller, state } = setup();
    await controller.reload();
    controller.openMenu({ kind: 'node', id: 'n', x: 4, y: 5 });
    controller.closeMenu();
    expect(state().menu).toBeNull();
    controller.openDialog({ kind: 'rename', id: 'n' });
    expect(state().dialog).toEqual({ kind: 'rename', id: 'n' });
    expect(state().expandedIds.size).toBeGreaterThan(0);
    controller.collapseAll();
    expect(state().expandedIds.size).toBe(0);
  });

  it.each([
    [true, 'workspace.errors.favoriteAddFailed'],
    [false, 'workspace.errors.favoriteRemoveFailed'],
  ])('a failed favourite change (adding: %s) says which on the error line', (adding, message) => {
    const { controller, state } = setup();
    controller.favoriteToggleFailed(adding);
    expect(state().errorLine).toBe(message);
  });
});

describe('menu actions', () => {
  it('wait while a dialog is open', async () => {
    const { controller, state } = setup();
    await controller.reload();
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    document.body.append(dialog);
    controller.menuAction('view_browse', document);
    controller.menuAction('new_note', document);
    expect(state().view).toBe('outline');
    expect(state().dialog).toBeNull();
    dialog.remove();
    controller.menuAction('new_note', document);
    expect(state().dialog).toEqual({ kind: 'new-note', parentId: null });
  });

  it('new_note in a received folder with view permission does nothing in browse view', async () => {
    const rows = [
      row('s', { type: 'folder', ownerUserId: 'other', shareId: 's1', permission: 'view', shareStatus: 'active' }),
    ];
    const { controller, state } = setup({ repository: makeRepository(rows) });
    await controller.reload();
    controller.setView('browse');
    controller.navigate('s');
    controller.menuAction('new_note', document);
    expect(state().dialog).toBeNull();
  });
});

describe('create and drop', () => {
  it('a created note goes at the end of its folder, the folder opens and the note opens', async () => {
    const { controller, repository, state } = setup();
    await controller.reload();
    await controller.createNote('f-sub', 'Plan', 'todo');
    expect(repository.create).toHaveBeenCalledWith({
      label: 'Plan',
      metadata: { type: 'todo', schema: 'qm.todo.v1' },
      parentNodeId: 'f-sub',
      content: { tasks: [] },
    });
    expect(state().openItem?.id).toBe('new-Plan');
    expect(state().expandedIds.has('f-sub')).toBe(true);
  });

  it('a refused drop puts the whole tree back and shows the error', async () => {
    const repository = makeRepository();
    repository.move.mockRejectedValueOnce(new Error('Sync before moving'));
    const { controller, state } = setup({ repository });
    await controller.reload();
    const before = forestOf(state());
    controller.dragStart('n');
    controller.dragOver('f', 'inside');
    await controller.dropOnRow();
    expect(repository.move).toHaveBeenCalledWith('n', 'f', 1);
    expect(forestOf(state())).toBe(before);
    expect(state().errorLine).toBe('Sync before moving');
  });

  it.each([
    ['read before the drop', true],
    ['read while the move is being stored', false],
  ])('a reload %s does not lay the old order over the moved tree', async (_case, readFirst) => {
    const repository = makeRepository();
    const { controller, state } = setup({ repository });
    await controller.reload();
    const stored = deferred<void>();
    repository.move.mockImplementationOnce(() => stored.promise);
    const oldRows = deferred<TreeNodeRow[]>();
    repository.getTreeNodes.mockImplementationOnce(() => oldRows.promise);
    const pending = readFirst ? controller.reload() : null;
    controller.dragStart('n');
    controller.dragOver('f', 'inside');
    const dropped = controller.dropOnRow();
    const during = pending ?? controller.reload();
    // Read before the move was stored, beside a rename from elsewhere: rows unlike those on screen.
    oldRows.resolve(TREE.map((r) => (r.nodeId === 'f-sub' ? { ...r, label: 'Renamed elsewhere' } : r)));
    await during;
    expect(findTreeItem(forestOf(state()), 'n')?.parentId).toBe('f');

    repository.holder.rows = TREE.map((r) => (r.nodeId === 'n' ? { ...r, parentNodeId: 'f', position: 1 } : r));
    stored.resolve();
    await dropped;
    await vi.waitFor(() => expect(repository.getTreeNodes).toHaveBeenCalledTimes(3));
    await vi.waitFor(() => expect(findTreeItem(forestOf(state()), 'n')?.parentId).toBe('f'));
  });

  it('a folder dropped on its own descendant does nothing', async () => {
    const { controller, repository } = setup();
    await controller.reload();
    controller.dragStart('f');
    controller.dragOver('f-sub', 'inside');
    await controller.dropOnRow();
    expect(repository.move).not.toHaveBeenCalled();
  });
});

function fakeHost(overrides: Partial<EditorHostHandle> = {}): EditorHostHandle {
  return {
    tryLeave: async () => true,
    commitDraft: async () => {},
    isDirtyForMenu: () => false,
    getPrintModel: () => null,
    canPrintForMenu: () => (overrides.getPrintModel?.() ?? null) !== null,
    saveFromMenu: () => {},
    ...overrides,
  };
}

describe('share decorations', () => {
  it.each([
    [
      'one per share and per live link',
      [{ rootNodeId: 'f' }, { rootNodeId: 'f' }],
      [{ rootNodeId: 'n', revokedAt: null }],
      [
        ['f', 2],
        ['n', 1],
      ],
    ],
    [
      'revoked links and links without a root count for nothing',
      [],
      [
        { rootNodeId: 'f', revokedAt: '2026-01-02T00:00:00Z' },
        { rootNodeId: null, revokedAt: null },
      ],
      [],
    ],
    ['shares and links of one root add up', [{ rootNodeId: 'f' }], [{ rootNodeId: 'f', revokedAt: null }], [['f', 2]]],
  ] as const)('%s', (_name, shares, links, expected) => {
    expect([...countShares(shares, links)]).toEqual(expected);
  });

  function sharing(overrides: Partial<SharingPort> = {}): SharingPort {
    return {
      listAllShares: vi.fn(async () => [{ rootNodeId: 'f' }]),
      listPublicShares: vi.fn(async () => [{ rootNodeId: 'f', revokedAt: null }]),
      getPendingShares: vi.fn(async () => [{}, {}]),
      ...overrides,
    };
  }

  it('counts reach the forest without rebuilding it, and an unchanged load keeps the same forest', async () => {
    const port = sharing();
    const { controller, state } = setup({ sharing: () => port });
    await controller.reload();
    const untouched = forestOf(state()).find((item) => item.id === 'n');
    await controller.loadShareCounts();
    const forest = forestOf(state());
    expect(forest.find((item) => item.id === 'f')).toMatchObject({ shareCount: 2, isShared: true });
    expect(forest.find((item) => item.id === 'n')).toBe(untouched);
    expect(state().revision).toBe(1);
    await controller.loadShareCounts();
    expect(forestOf(state())).toBe(forest);
  });

  it('counts loaded before the first tree are applied when it arrives; a failure keeps the old counts', async () => {
    const port = sharing();
    const { controller, state } = setup({ sharing: () => port });
    await controller.loadShareCounts();
    await controller.reload();
    expect(forestOf(state()).find((item) => item.id === 'f')?.shareCount).toBe(2);
    port.listPublicShares = async () => {
      throw new Error('offline');
    };
    await controller.loadShareCounts();
    expect(forestOf(state()).find((item) => item.id === 'f')?.shareCount).toBe(2);
  });

  it('the pending count is the number of offered shares; a failure keeps it, an acceptance syncs and reloads', async () => {
    const port = sharing();
    const requestSync = vi.fn();
    const { controller, repository, state } = setup({ sharing: () => port, requestSync });
    await controller.loadPendingShares();
    expect(state().pendingShares).toBe(2);
    port.getPendingShares = async () => {
      throw new Error('offline');
    };
    await controller.loadPendingShares();
    expect(state().pendingShares).toBe(2);
    port.getPendingShares = async () => [];
    controller.pendingShareAccepted();
    await vi.waitFor(() => expect(state().pendingShares).toBe(0));
    expect(repository.getTreeNodes).toHaveBeenCalled();
    // The share's nodes come with a sync; without one they would show only at the next scheduled sync.
    expect(requestSync).toHaveBeenCalledTimes(1);
  });
});

describe('save and print menu items', () => {
  it('the first reading sends both, later ones only what changed', () => {
    vi.useFakeTimers();
    try {
      const sent: Array<[string, boolean]> = [];
      let dirty = false;
      const host = fakeHost({ isDirtyForMenu: () => dirty, getPrintModel: () => PLAN_PRINT });
      const stop = startSavePrintPoll(
        () => host,
        async (id, enabled) => void sent.push([id, enabled]),
        true,
      );
      expect(sent).toEqual([
        ['save', false],
        ['print', true],
      ]);
      vi.advanceTimersByTime(1200);
      expect(sent).toHaveLength(2);
      dirty = true;
      vi.advanceTimersByTime(400);
      expect(sent.slice(2)).toEqual([['save', true]]);
      dirty = false;
      vi.advanceTimersByTime(400);
      expect(sent.slice(3)).toEqual([['save', false]]);
      stop();
      dirty = true;
      vi.advanceTimersByTime(2000);
      expect(sent).toHaveLength(4);
    } finally {
      vi.useRealTimers();
    }
  });

  it('without a host nothing is dirty, and without printing "print" stays off; a refused call is ignored', () => {
    vi.useFakeTimers();
    try {
      const sent: Array<[string, boolean]> = [];
      const host = fakeHost({ getPrintModel: () => PLAN_PRINT });
      let current: EditorHostHandle | null = null;
      const stop = startSavePrintPoll(
        () => current,
        async (id, enabled) => {
          sent.push([id, enabled]);
          throw new Error('menu not built');
        },
        false,
      );
      current = host;
      vi.advanceTimersByTime(800);
      stop();
      expect(sent).toEqual([
        ['save', false],
        ['print', false],
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('"print" prints the host\'s model, "save" saves from the menu', async () => {
    const printNote = vi.fn(async () => {});
    const saveFromMenu = vi.fn();
    const host = fakeHost({ getPrintModel: () => PLAN_PRINT, saveFromMenu });
    const { controller } = setup({ host, printNote });
    controller.menuAction('print', document);
    controller.menuAction('save', document);
    expect(printNote).toHaveBeenCalledWith(PLAN_PRINT);
    expect(saveFromMenu).toHaveBeenCalled();
  });
});

describe('extra-protected items', () => {
  const PROTECTED = [...TREE, row('secret', { position: 2, metadata: { type: 'rich_text', extraProtected: true } })];

  function protectedSetup(gate: boolean) {
    const unlocks = { remember: vi.fn(), unlockOnce: vi.fn(), forget: vi.fn() };
    const made = setup({ repository: makeRepository(PROTECTED), unlockGate: async () => gate, unlocks });
    return { ...made, unlocks };
  }

  it('an item the gate lets through opens without a question', async () => {
    const { controller, state } = protectedSetup(true);
    await controller.reload();
    await controller.open(findTreeItem(forestOf(state()), 'secret')!);
    expect([state().openItem?.id, state().unlockTarget]).toEqual(['secret', null]);
  });

  it.each([
    { name: 'remembered for the session', remember: true, password: 'pw', kept: 'remember' },
    { name: 'for this opening only', remember: false, password: undefined, kept: 'unlockOnce' },
  ] as const)('asks for the password first, then keeps the unlock $name and opens', async (c) => {
    const { controller, state, unlocks } = protectedSetup(false);
    await controller.reload();
    await controller.open(findTreeItem(forestOf(state()), 'secret')!);
    expect([state().openItem, state().unlockTarget?.id]).toEqual([null, 'secret']);
    controller.unlocked('secret', c.remember, c.password);
    await vi.waitFor(() => expect(state().openItem?.id).toBe('secret'));
    expect(state().unlockTarget).toBeNull();
    expect(unlocks[c.kept]).toHaveBeenCalledWith('secret', ...(c.password === undefined ? [] : [c.password]));
  });

  it('a cancelled question opens nothing; removing the protection forgets the unlock', async () => {
    const { controller, state, unlocks } = protectedSetup(false);
    await controller.reload();
    await controller.open(findTreeItem(forestOf(state()), 'secret')!);
    controller.cancelUnlock();
    expect([state().openItem, state().unlockTarget]).toEqual([null, null]);
    controller.protectionChanged('secret', true);
    expect(unlocks.forget).not.toHaveBeenCalled();
    controller.protectionChanged('secret', false);
    expect(unlocks.forget).toHaveBeenCalledWith('secret');
  });
});
