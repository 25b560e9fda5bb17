import { describe, expect, it, vi } from 'vitest';

import type { TreeNodeRow } from './tree/tree';
import { createWorkspaceController, type EditorHostHandle, type WorkspaceRepository } from './workspace-controller';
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

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setup(options: { repository?: WorkspaceRepository; host?: EditorHostHandle | null } = {}) {
  const repository = options.repository ?? makeRepository();
  const onLock = vi.fn(async () => {});
  const onSignOut = vi.fn(async () => {});
  const controller = createWorkspaceController({
    repository,
    isSignedIn: () => true,
    host: () => options.host ?? null,
    onLock,
    onSignOut,
    setMenuEnabled: async () => {},
    translate: (key, values) => (values === undefined ? key : `${key} ${JSON.stringify(values)}`),
    storage: null,
    log: () => undefined,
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

  it('opens every top-level folder on the first load only', async () => {
    const { controller, repository, state } = setup();
    await controller.reload();
    expect([...state().expandedIds]).toEqual(['f']);
    controller.toggle('f', false);
    (repository as ReturnType<typeof makeRepository>).holder.rows = [...TREE, row('g', { type: 'folder', position: 2 })];
    await controller.reload();
    expect([...state().expandedIds]).toEqual([]);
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
    const rows = [row('s', { type: 'folder', ownerUserId: 'other', shareId: 's1', permission: 'view', shareStatus: 'active' })];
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

  it('a folder dropped on its own descendant does nothing', async () => {
    const { controller, repository } = setup();
    await controller.reload();
    controller.dragStart('f');
    controller.dragOver('f-sub', 'inside');
    await controller.dropOnRow();
    expect(repository.move).not.toHaveBeenCalled();
  });
});
