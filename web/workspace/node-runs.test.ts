import { describe, expect, it, vi } from 'vitest';

import { createStore } from '../state';
import { createNodeRuns, type NodeRunsRepository } from './node-runs';
import { buildTree, findTreeItem, type TreeNodeRow } from './tree/tree';
import { forestOf, initialWorkspaceState, type NodeDialog, reduceWorkspace } from './workspace-state';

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

const shared = { ownerUserId: 'other', shareId: 'share-1', shareStatus: 'active', permission: 'edit' } as const;
const ROWS = [
  row('folder', { type: 'folder' }),
  row('inside', { parentNodeId: 'folder' }),
  row('b-note', { position: 1, label: 'b' }),
  row('a-note', { position: 2, label: 'a' }),
  row('received', { type: 'folder', position: 3, ...shared }),
  row('received-child', { parentNodeId: 'received', ...shared, shareId: null, label: 'z' }),
  row('received-child-2', { parentNodeId: 'received', ...shared, shareId: null, label: 'y', position: 1 }),
];

function setup(dialog: NodeDialog | null, openId: string | null = null) {
  const forest = buildTree(ROWS, 'me');
  const store = createStore(reduceWorkspace, initialWorkspaceState('outline', true));
  store.apply({ type: 'loaded', signature: 's', forest, userId: 'me', signedIn: true, outbox: [], outboxText: '[]' });
  store.apply({ type: 'dialog', dialog });
  if (openId !== null) store.apply({ type: 'open', item: findTreeItem(forest, openId) });
  const repository: NodeRunsRepository = {
    update: vi.fn(async () => ({})),
    delete: vi.fn(async () => {}),
    move: vi.fn(async () => {}),
    reorderSiblings: vi.fn(async () => {}),
    syncInBackground: vi.fn(async () => ({})),
  };
  const leaveShare = vi.fn(async (_id: string) => {});
  const afterLeave = vi.fn();
  const runs = createNodeRuns({
    store,
    repository,
    translate: (key) => key,
    locale: () => 'en',
    leaveShare,
    afterLeave,
  });
  const state = () => store.getSnapshot();
  const ids = (parent: string | null = null) =>
    (parent === null ? forestOf(state()) : findTreeItem(forestOf(state()), parent)!.children).map((i) => i.id);
  return { runs, repository, leaveShare, afterLeave, state, ids };
}

describe('rename', () => {
  it('renames in the repository, then in the forest and the open item, and closes the dialog', async () => {
    const { runs, repository, state } = setup({ kind: 'rename', id: 'inside' }, 'inside');
    await runs.rename('inside', 'Renamed');
    expect(repository.update).toHaveBeenCalledWith('inside', { label: 'Renamed' });
    expect(findTreeItem(forestOf(state()), 'inside')!.name).toBe('Renamed');
    expect(state().openItem!.name).toBe('Renamed');
    expect(state().dialog).toBeNull();
  });

  it('a refusal reaches the dialog and leaves the forest and the dialog as they were', async () => {
    const { runs, repository, state } = setup({ kind: 'rename', id: 'inside' });
    vi.mocked(repository.update).mockRejectedValueOnce(new Error('You do not have permission to edit this item.'));
    const before = state().tree;
    await expect(runs.rename('inside', 'x')).rejects.toThrow('permission');
    expect(state().tree).toBe(before);
    expect(state().dialog).toEqual({ kind: 'rename', id: 'inside' });
  });

  it('does nothing unless its dialog record is the current one', async () => {
    const { runs, repository } = setup({ kind: 'delete', id: 'inside' });
    await runs.rename('inside', 'x');
    expect(repository.update).not.toHaveBeenCalled();
  });
});

describe('delete', () => {
  it('deleting a folder that holds the open note closes the note', async () => {
    const { runs, state, ids } = setup({ kind: 'delete', id: 'folder' }, 'inside');
    await runs.remove('folder');
    expect(ids()).not.toContain('folder');
    expect(state().openItem).toBeNull();
    expect(state().dialog).toBeNull();
  });

  it('an unrelated open note stays open', async () => {
    const { runs, state } = setup({ kind: 'delete', id: 'a-note' }, 'inside');
    await runs.remove('a-note');
    expect(state().openItem?.id).toBe('inside');
  });
});

describe('move to', () => {
  it('a received share root moved to the top level closes the dialog with the error and never calls the repository', async () => {
    const { runs, repository, state } = setup({ kind: 'move', id: 'received' });
    await runs.moveTo('received', null);
    expect(repository.move).not.toHaveBeenCalled();
    expect(state().dialog).toBeNull();
    expect(state().errorLine).toBe('workspace.errors.sharedRootReorder');
  });

  it('an item of a received folder cannot leave it', async () => {
    const { runs, repository, state } = setup({ kind: 'move', id: 'received-child' });
    await runs.moveTo('received-child', 'folder');
    expect(repository.move).not.toHaveBeenCalled();
    expect(state().errorLine).toBe('workspace.errors.sharedMoveOut');
  });

  it('moves into a folder at its end, expands it, and the open item follows', async () => {
    const { runs, repository, state, ids } = setup({ kind: 'move', id: 'a-note' }, 'a-note');
    await runs.moveTo('a-note', 'folder');
    expect(repository.move).toHaveBeenCalledWith('a-note', 'folder', 1);
    expect(ids('folder')).toEqual(['inside', 'a-note']);
    expect(state().expandedIds.has('folder')).toBe(true);
    expect(state().openItem?.parentId).toBe('folder');
    expect(state().dialog).toBeNull();
  });

  it('to the top level the server index leaves received items out', async () => {
    const { runs, repository, ids } = setup({ kind: 'move', id: 'inside' });
    await runs.moveTo('inside', null);
    // folder, b-note, a-note are own; "received" does not count on the server.
    expect(repository.move).toHaveBeenCalledWith('inside', null, 3);
    expect(ids()).toEqual(['folder', 'b-note', 'a-note', 'received', 'inside']);
  });

  it('a refused move leaves the forest untouched and the dialog open', async () => {
    const { runs, repository, state } = setup({ kind: 'move', id: 'a-note' });
    vi.mocked(repository.move).mockRejectedValueOnce(new Error('Sync first'));
    const before = state().tree;
    await expect(runs.moveTo('a-note', 'folder')).rejects.toThrow('Sync first');
    expect(state().tree).toBe(before);
    expect(state().dialog).not.toBeNull();
  });
});

describe('sort', () => {
  const options = { key: 'name', direction: 'asc', foldersFirst: true } as const;

  it('saves the new order of the top level, leaving received items where they are', async () => {
    const { runs, repository, state, ids } = setup({ kind: 'sort', folderId: null });
    await runs.sort(null, options);
    expect(repository.reorderSiblings).toHaveBeenCalledWith(null, ['folder', 'a-note', 'b-note']);
    expect(ids().slice(0, 3)).toEqual(['folder', 'a-note', 'b-note']);
    expect(state().noticeLine).toBe('workspace.notices.sorted');
  });

  it('an order already in place saves nothing and says so', async () => {
    const { runs, repository, state } = setup({ kind: 'sort', folderId: null });
    await runs.sort(null, { key: 'name', direction: 'desc', foldersFirst: false });
    vi.mocked(repository.reorderSiblings).mockClear();
    await runs.sort(null, { key: 'name', direction: 'desc', foldersFirst: false });
    expect(repository.reorderSiblings).not.toHaveBeenCalled();
    expect(state().noticeLine).toBe('workspace.notices.alreadySorted');
  });

  it('a failure shows on the error line and reaches the dialog; the order stays', async () => {
    const { runs, repository, state, ids } = setup({ kind: 'sort', folderId: null });
    vi.mocked(repository.reorderSiblings).mockRejectedValueOnce(new Error(''));
    const before = ids();
    await expect(runs.sort(null, options)).rejects.toThrow();
    expect(state().errorLine).toBe('workspace.errors.sortFailed');
    expect(ids()).toEqual(before);
  });

  it('a folder with one child is not sorted; a received folder with edit permission is sorted for everyone', async () => {
    const { runs, repository, state } = setup({ kind: 'sort', folderId: 'received' });
    await runs.sort('folder', options);
    expect(repository.reorderSiblings).not.toHaveBeenCalled();
    expect(state().noticeLine).toBeNull();
    await runs.sort('received', options);
    expect(repository.reorderSiblings).toHaveBeenCalledWith('received', ['received-child-2', 'received-child']);
    expect(state().noticeLine).toBe('workspace.notices.sortedShared');
  });
});

describe('leave', () => {
  it('removes every item of the share, closes an open note inside it, syncs the vault and reloads the pending count', async () => {
    const { runs, repository, leaveShare, afterLeave, state, ids } = setup(
      { kind: 'share-info', id: 'received' },
      'received-child',
    );
    await runs.leave('share-1');
    expect(repository.syncInBackground).toHaveBeenCalledOnce();
    expect(leaveShare).toHaveBeenCalledWith('share-1');
    expect(ids()).not.toContain('received');
    expect(state().openItem).toBeNull();
    expect(state().dialog).toBeNull();
    expect(afterLeave).toHaveBeenCalledOnce();
  });

  it('a failure leaves the tree as it was', async () => {
    const { runs, leaveShare, state } = setup({ kind: 'share-info', id: 'received' });
    leaveShare.mockRejectedValueOnce(new Error('nope'));
    const before = state().tree;
    await expect(runs.leave('share-1')).rejects.toThrow('nope');
    expect(state().tree).toBe(before);
  });
});
