import { describe, expect, it, vi } from 'vitest';

import type { TreeItem } from '../tree/tree';
import type { MenuEntry } from '../../ui';
import { type NodeMenuActions, nodeMenuEntries, pathMenuEntries, rootMenuEntries } from './node-menus';

function node(id: string, fields: Partial<TreeItem> = {}): TreeItem {
  return {
    id,
    parentId: null,
    name: id,
    kind: 'note',
    position: 0,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    children: [],
    isShared: false,
    ...fields,
  };
}

const note = node('note');
const folder = node('folder', {
  kind: 'folder',
  children: [node('a', { parentId: 'folder' }), node('b', { parentId: 'folder' })],
});
const received = (permission: 'view' | 'edit') =>
  node('shared', {
    kind: 'folder',
    sharedFromOthers: true,
    shareId: 's1',
    sharePermission: permission,
    children: [node('x', { parentId: 'shared' }), node('y', { parentId: 'shared' })],
  });

function actions(): NodeMenuActions {
  return {
    newNote: vi.fn(),
    newFolder: vi.fn(),
    sort: vi.fn(),
    shareInfo: vi.fn(),
    share: vi.fn(),
    toggleFavorite: vi.fn(),
    rename: vi.fn(),
    moveTo: vi.fn(),
    extraProtect: vi.fn(),
    copyLink: vi.fn(),
    delete: vi.fn(),
  };
}

const t = (key: string) => key.replace('contextMenu.', '');

/** Each entry as its label, with "(off)" when disabled and "!" when destructive. */
function describeEntries(entries: MenuEntry[]): string[] {
  return entries.map((entry) => {
    if ('separator' in entry) return '---';
    if ('heading' in entry) return `# ${entry.heading}`;
    return `${entry.label}${entry.disabled ? ' (off)' : ''}${entry.destructive ? ' !' : ''}`;
  });
}

describe('node menu', () => {
  const common = ['rename', 'moveTo', 'extraProtect', 'copyLink', 'delete !'];
  it.each([
    ['own note', note, { signedIn: true, favorite: false }, ['share', 'addFavorite', ...common]],
    [
      'own folder',
      folder,
      { signedIn: true, favorite: false },
      ['newNoteHere', 'newFolderHere', 'sortContents', 'share', 'addFavorite', ...common],
    ],
    [
      'received folder, view',
      received('view'),
      { signedIn: true, favorite: false },
      ['shareInformation', 'removeShare !', 'addFavorite', ...common],
    ],
    [
      'received folder, edit: sort but no new note here',
      received('edit'),
      { signedIn: true, favorite: false },
      ['sortContents', 'shareInformation', 'removeShare !', 'addFavorite', ...common],
    ],
    ['a favourite', note, { signedIn: true, favorite: true }, ['share', 'removeFavorite', ...common]],
    [
      'signed out',
      note,
      { signedIn: false, favorite: false },
      ['share (off)', 'addFavorite (off)', 'rename', 'moveTo (off)', 'extraProtect', 'copyLink', 'delete !'],
    ],
    [
      'signed out, received',
      received('view'),
      { signedIn: false, favorite: false },
      [
        'shareInformation (off)',
        'removeShare (off) !',
        'addFavorite (off)',
        'rename',
        'moveTo (off)',
        'extraProtect',
        'copyLink',
        'delete !',
      ],
    ],
    [
      'extra-protected note',
      node('p', { extraProtected: true }),
      { signedIn: true, favorite: false },
      ['share', 'addFavorite', 'rename', 'moveTo', 'removeExtraProtection', 'copyLink', 'delete !'],
    ],
  ])('%s', (_name, item, { signedIn, favorite }, expected) => {
    const entries = nodeMenuEntries(item, {
      forest: [item],
      signedIn,
      isFavorite: () => favorite,
      t,
      actions: actions(),
    });
    expect(describeEntries(entries)).toEqual(expected);
  });

  it('without the extra-protection dialog its entry is disabled', () => {
    const { extraProtect: _absent, ...run } = actions();
    const entries = nodeMenuEntries(note, { forest: [note], signedIn: true, isFavorite: () => false, t, actions: run });
    expect(describeEntries(entries)).toContain('extraProtect (off)');
  });

  it('sorting a folder with one child is offered but disabled', () => {
    const lonely = node('f', { kind: 'folder', children: [node('only', { parentId: 'f' })] });
    const entries = nodeMenuEntries(lonely, {
      forest: [lonely],
      signedIn: true,
      isFavorite: () => false,
      t,
      actions: actions(),
    });
    expect(describeEntries(entries)).toContain('sortContents (off)');
  });

  it('each entry runs its action with the item; both share entries open the share information', () => {
    const run = actions();
    const item = received('view');
    const entries = nodeMenuEntries(item, { forest: [item], signedIn: true, isFavorite: () => false, t, actions: run });
    for (const entry of entries) if ('onSelect' in entry) entry.onSelect();
    expect(run.shareInfo).toHaveBeenCalledTimes(2);
    for (const key of ['toggleFavorite', 'rename', 'moveTo', 'extraProtect', 'copyLink', 'delete'] as const)
      expect(run[key]).toHaveBeenCalledWith(item);
    expect(run.share).not.toHaveBeenCalled();
  });
});

describe('root menu', () => {
  const ownTop = [note, folder];
  it.each([
    [
      'outline with folders open',
      null,
      true,
      true,
      ownTop,
      ['newNote', 'newFolder', 'sortContents', '---', 'collapseAll'],
    ],
    [
      'outline, nothing open',
      null,
      true,
      false,
      ownTop,
      ['newNote', 'newFolder', 'sortContents', '---', 'collapseAll (off)'],
    ],
    ['browse at the top level', null, false, false, ownTop, ['newNote', 'newFolder', 'sortContents']],
    [
      'browse in a received view-only folder',
      received('view'),
      false,
      false,
      ownTop,
      ['newNote (off)', 'newFolder (off)', 'sortContents (off)'],
    ],
    [
      'top level of one own and five received items',
      null,
      false,
      false,
      [note, ...[1, 2, 3, 4, 5].map((n) => node(`r${n}`, { sharedFromOthers: true, shareId: `s${n}` }))],
      ['newNote', 'newFolder', 'sortContents (off)'],
    ],
  ])('%s', (_name, browseFolder, outline, anyExpanded, forest, expected) => {
    const entries = rootMenuEntries({
      forest: browseFolder === null ? forest : [...forest, browseFolder],
      folder: browseFolder,
      outline,
      anyExpanded,
      t,
      actions: actions(),
      collapseAll: vi.fn(),
    });
    expect(describeEntries(entries)).toEqual(expected);
  });

  it('creates and sorts in the browse folder', () => {
    const run = actions();
    const entries = rootMenuEntries({
      forest: [folder],
      folder,
      outline: false,
      anyExpanded: false,
      t,
      actions: run,
      collapseAll: vi.fn(),
    });
    for (const entry of entries) if ('onSelect' in entry) entry.onSelect();
    expect(run.newNote).toHaveBeenCalledWith('folder');
    expect(run.newFolder).toHaveBeenCalledWith('folder');
    expect(run.sort).toHaveBeenCalledWith('folder');
  });
});

describe('path menu', () => {
  it('lists the top level and the folders above the current one, indented top down', () => {
    const navigate = vi.fn();
    const path = [
      node('p1', { kind: 'folder', name: '' }),
      node('p2', { kind: 'folder', name: 'Two' }),
      node('here', { kind: 'folder' }),
    ];
    const entries = pathMenuEntries(path, (key) => key, navigate);
    expect(entries.map((e) => ('label' in e ? [e.label, e.indent] : null))).toEqual([
      ['tree.allNotes', 0],
      ['tree.untitled', 1],
      ['Two', 2],
    ]);
    for (const entry of entries) if ('onSelect' in entry) entry.onSelect();
    expect(navigate.mock.calls).toEqual([[null], ['p1'], ['p2']]);
  });
});
