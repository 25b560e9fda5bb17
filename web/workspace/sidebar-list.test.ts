import { describe, expect, it } from 'vitest';

import { isSearching, listContent, listKeyIntent, listRows, type ListKey, viewMenuEnabled } from './sidebar-list';
import { buildTree, searchTree, type TreeItem, type TreeNodeRow } from './tree/tree';
import {
  forestOf,
  initialWorkspaceState,
  reduceWorkspace,
  type WorkspaceEvent,
  type WorkspaceState,
} from './workspace-state';

const USER = 'me';

function row(id: string, parent: string | null, type: 'folder' | 'rich_text', position: number): TreeNodeRow {
  return {
    nodeId: id,
    parentNodeId: parent,
    ownerUserId: USER,
    label: id,
    metadata: { type, schema: type === 'folder' ? 'qm.folder.v1' : 'qm.rich.v1' },
    position,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
  };
}

// Trip (folder) holds Plan and an empty folder Later; Diary sits at the top.
const ROWS = [
  row('Trip', null, 'folder', 0),
  row('Plan', 'Trip', 'rich_text', 0),
  row('Later', 'Trip', 'folder', 1),
  row('Diary', null, 'rich_text', 1),
];

/** A workspace state after these events, from a ready tree of ROWS in the outline with nothing open. */
function stateAfter(...events: WorkspaceEvent[]): WorkspaceState {
  const ready = reduceWorkspace(initialWorkspaceState('outline', true), {
    type: 'forest',
    forest: buildTree(ROWS, USER),
  });
  return events.reduce(reduceWorkspace, ready);
}

function item(state: WorkspaceState, id: string): TreeItem {
  const walk = (items: readonly TreeItem[]): TreeItem | undefined =>
    items.map((i) => (i.id === id ? i : walk(i.children))).find((found) => found !== undefined);
  const found = walk(forestOf(state));
  if (found === undefined) throw new Error(`no item ${id}`);
  return found;
}

const results = (state: WorkspaceState) =>
  isSearching(state) ? searchTree(forestOf(state), state.query, { allNotes: 'All notes', untitled: 'Untitled' }) : [];

describe('the list’s rows', () => {
  it.each([
    { name: 'the outline shows the top level', events: [], ids: ['Trip', 'Diary'] },
    {
      name: 'an open folder shows its children under it',
      events: [{ type: 'toggle', ids: ['Trip'], expand: true }],
      ids: ['Trip', 'Plan', 'Later', 'Diary'],
    },
    {
      name: 'browse shows the browsed folder only',
      events: [
        { type: 'view', view: 'browse' },
        { type: 'navigate', folderId: 'Trip' },
      ],
      ids: ['Plan', 'Later'],
    },
    { name: 'a search shows its matches, flat', events: [{ type: 'query', query: 'plan' }], ids: ['Plan'] },
  ] satisfies { name: string; events: WorkspaceEvent[]; ids: string[] }[])('$name', ({ events, ids }) => {
    const state = stateAfter(...events);
    expect(listRows(state, results(state)).map((shown) => shown.item.id)).toEqual(ids);
  });
});

describe('what the list shows', () => {
  const empty: WorkspaceEvent = { type: 'forest', forest: [] };
  const signedOut = (state: WorkspaceState): WorkspaceState => ({ ...state, signedIn: false });
  it.each([
    { name: 'a tree being read', state: initialWorkspaceState('outline', true), sync: 'ok', shown: 'loading' },
    {
      name: 'a tree that failed',
      state: stateAfter({ type: 'load-failed', message: 'x' }),
      sync: 'ok',
      shown: 'error',
    },
    { name: 'an empty tree before the first sync ended', state: stateAfter(empty), sync: 'idle', shown: 'downloading' },
    { name: 'an empty tree while syncing', state: stateAfter(empty), sync: 'syncing', shown: 'downloading' },
    { name: 'an empty tree after a sync', state: stateAfter(empty), sync: 'ok', shown: 'empty-tree' },
    { name: 'an empty tree, signed out', state: signedOut(stateAfter(empty)), sync: 'idle', shown: 'signed-out' },
    {
      name: 'a search without matches',
      state: stateAfter({ type: 'query', query: 'zzz' }),
      sync: 'ok',
      shown: 'no-match',
    },
    {
      name: 'an empty folder browsed',
      state: stateAfter({ type: 'view', view: 'browse' }, { type: 'navigate', folderId: 'Later' }),
      sync: 'ok',
      shown: 'empty-folder',
    },
    { name: 'a tree with items', state: stateAfter(), sync: 'ok', shown: 'rows' },
  ])('$name: $shown', ({ state, sync, shown }) => {
    expect(listContent(state, results(state), sync)).toBe(shown);
  });
});

describe('the view items of the menu bar', () => {
  it.each([
    {
      name: 'the outline with nothing open or expanded',
      state: stateAfter(),
      on: ['view_browse'],
    },
    {
      name: 'the outline with an open folder',
      state: stateAfter({ type: 'toggle', ids: ['Trip'], expand: true }),
      on: ['view_browse', 'collapse_all'],
    },
    {
      name: 'a search in the outline keeps its folders but cannot collapse them',
      state: stateAfter({ type: 'toggle', ids: ['Trip'], expand: true }, { type: 'query', query: 'plan' }),
      on: ['view_browse'],
    },
    {
      name: 'browse after a navigation, with a note open',
      state: stateAfter({ type: 'view', view: 'browse' }, { type: 'navigate', folderId: 'Trip' }),
      open: 'Plan',
      on: ['view_outline', 'go_back', 'reveal_note'],
    },
  ])('$name', ({ state, open, on }) => {
    const shown = open === undefined ? state : reduceWorkspace(state, { type: 'open', item: item(state, open) });
    const enabled = viewMenuEnabled(shown);
    expect(
      Object.entries(enabled)
        .filter(([, acts]) => acts)
        .map(([id]) => id),
    ).toEqual(on);
  });
});

describe('keys on a row', () => {
  const key = (name: string, mods: Partial<ListKey> = {}): ListKey => ({
    key: name,
    ctrlKey: false,
    altKey: false,
    ...mods,
  });
  const outline = stateAfter();
  const opened = stateAfter({ type: 'toggle', ids: ['Trip'], expand: true });
  const browse = stateAfter({ type: 'view', view: 'browse' }, { type: 'navigate', folderId: 'Trip' });
  const search = stateAfter({ type: 'query', query: 'a' });
  it.each([
    {
      name: 'Down steps to the next row',
      state: outline,
      key: key('ArrowDown'),
      on: 'Diary',
      intent: { kind: 'focus-step', step: 1 },
    },
    {
      name: 'Up steps to the row before',
      state: outline,
      key: key('ArrowUp'),
      on: 'Diary',
      intent: { kind: 'focus-step', step: -1 },
    },
    {
      name: 'Ctrl+Up goes up a folder in browse',
      state: browse,
      key: key('ArrowUp', { ctrlKey: true }),
      on: 'Plan',
      intent: { kind: 'up' },
    },
    {
      name: 'Ctrl+Up is taken in the outline',
      state: outline,
      key: key('ArrowUp', { ctrlKey: true }),
      on: 'Trip',
      intent: { kind: 'none' },
    },
    {
      name: 'Right opens a closed folder',
      state: outline,
      key: key('ArrowRight'),
      on: 'Trip',
      intent: { kind: 'toggle', id: 'Trip', altKey: false },
    },
    {
      name: 'Alt+Right opens a folder with all below',
      state: outline,
      key: key('ArrowRight', { altKey: true }),
      on: 'Trip',
      intent: { kind: 'toggle', id: 'Trip', altKey: true },
    },
    {
      name: 'Right on an open folder is taken',
      state: opened,
      key: key('ArrowRight'),
      on: 'Trip',
      intent: { kind: 'none' },
    },
    {
      name: 'Right enters a folder in browse',
      state: browse,
      key: key('ArrowRight'),
      on: 'Later',
      intent: { kind: 'navigate', id: 'Later' },
    },
    { name: 'Right on a note is left to the page', state: outline, key: key('ArrowRight'), on: 'Diary', intent: null },
    {
      name: 'Left closes an open folder',
      state: opened,
      key: key('ArrowLeft'),
      on: 'Trip',
      intent: { kind: 'toggle', id: 'Trip', altKey: false },
    },
    {
      name: 'Left on a child goes to its folder',
      state: opened,
      key: key('ArrowLeft'),
      on: 'Plan',
      intent: { kind: 'focus-parent', parentId: 'Trip' },
    },
    {
      name: 'Left at the top level is taken',
      state: outline,
      key: key('ArrowLeft'),
      on: 'Diary',
      intent: { kind: 'none' },
    },
    {
      name: 'Left goes up a folder in browse',
      state: browse,
      key: key('ArrowLeft'),
      on: 'Plan',
      intent: { kind: 'up' },
    },
    { name: 'Left in a search is left to the page', state: search, key: key('ArrowLeft'), on: 'Plan', intent: null },
    {
      name: 'Right in a search opens no folder',
      state: search,
      key: key('ArrowRight'),
      on: 'Trip',
      intent: { kind: 'none' },
    },
    { name: 'other keys are left to the page', state: outline, key: key('Enter'), on: 'Diary', intent: null },
  ])('$name', ({ state, key: pressed, on, intent }) => {
    expect(listKeyIntent(state, pressed, item(state, on))).toEqual(intent);
  });
});

describe('the unlock question', () => {
  it('holds the item asked for until it is answered, whatever else changes', () => {
    const state = stateAfter();
    const asked = reduceWorkspace(state, { type: 'unlock', item: item(state, 'Diary') });
    const later = reduceWorkspace(reduceWorkspace(asked, { type: 'query', query: 'x' }), {
      type: 'view',
      view: 'browse',
    });
    expect(later.unlockTarget?.id).toBe('Diary');
    expect(reduceWorkspace(later, { type: 'unlock', item: null }).unlockTarget).toBeNull();
  });
});
