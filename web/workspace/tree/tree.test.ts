import { describe, expect, it } from 'vitest';

import { sliceTimer } from '../../slices';
import { appendIndex, checkSharedMove, dropZone, planDrop } from './drop';
import {
  applyShareCounts,
  applySiblingOrder,
  buildTree,
  buildTreeInSlices,
  buildTreeItem,
  conflictAncestorIds,
  findTreeItem,
  type Forest,
  insertTreeItem,
  loadNavigationView,
  moveTreeItem,
  renameTreeItem,
  searchTree,
  setTreeItemProtection,
  splitMatch,
  type TreeNodeRow,
  treePath,
} from './tree';

const ME = 'user-me';
const OTHER = 'user-other';

function row(id: string, fields: Partial<TreeNodeRow> & { type?: string } = {}): TreeNodeRow {
  const { type = 'rich_text', ...rest } = fields;
  return {
    nodeId: id,
    parentNodeId: null,
    ownerUserId: ME,
    label: id,
    metadata: { type },
    position: 0,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    ...rest,
  };
}

const ids = (forest: Forest) => forest.map((item) => item.id);
const texts = { allNotes: 'All Notes', untitled: 'Untitled' };

describe('buildTree', () => {
  it('orders siblings by position, then creation time, then id, with no folders-first rule', () => {
    const forest = buildTree(
      [
        row('d', { position: 2 }),
        row('c', { position: 1, createdAt: '2026-01-02T00:00:00Z' }),
        row('b', { position: 1, createdAt: '2026-01-01T00:00:00Z' }),
        row('f', { position: 1, createdAt: '2026-01-01T00:00:00Z', type: 'folder' }),
        row('a', { position: 0 }),
      ],
      ME,
    );
    expect(ids(forest)).toEqual(['a', 'b', 'f', 'c', 'd']);
  });

  it('leaves out children of notes, orphans and the own profile node', () => {
    const forest = buildTree(
      [
        row('note'),
        row('under-note', { parentNodeId: 'note' }),
        row('orphan', { parentNodeId: 'missing' }),
        row('profile', { metadata: { type: 'folder', purpose: 'profile' } }),
        row('their-profile', { ownerUserId: OTHER, metadata: { type: 'folder', purpose: 'profile' } }),
      ],
      ME,
    );
    expect(ids(forest)).toEqual(['note', 'their-profile']);
    expect(forest[0]!.children).toEqual([]);
  });

  it('with an empty user id counts every shared row as from others and hides no profile', () => {
    const forest = buildTree(
      [row('mine', { shareId: 's1' }), row('profile', { metadata: { type: 'folder', purpose: 'profile' } })],
      '',
    );
    expect(ids(forest)).toEqual(['mine', 'profile']);
    expect(forest[0]!.sharedFromOthers).toBe(true);
  });

  it('inherits the sharer and permission below a folder shared by another user', () => {
    const forest = buildTree(
      [
        row('shared', {
          type: 'folder',
          ownerUserId: OTHER,
          shareId: 's1',
          sharerUsername: 'ana',
          sharerFirstName: 'Ana',
          sharerLastName: 'Lind',
          permission: 'edit',
          shareStatus: 'active',
        }),
        row('inner', { parentNodeId: 'shared', ownerUserId: OTHER }),
      ],
      ME,
    );
    const inner = findTreeItem(forest, 'inner')!;
    expect(inner).toMatchObject({
      sharedFromOthers: true,
      shareId: 's1',
      sharedByUser: 'Ana Lind',
      sharerUsername: 'ana',
      sharePermission: 'edit',
      isShared: false,
    });
  });

  // Items compare by their fields alone: a field with no value is left out, never kept as undefined.
  it.each([
    [
      'a note of the user',
      [row('n', { shareId: null, sharerUsername: '', permission: null })],
      'n',
      {
        id: 'n',
        parentId: null,
        name: 'n',
        kind: 'note',
        contentType: 'rich_text',
        position: 0,
        createdAt: '2026-01-01T00:00:00Z',
        updatedAt: '2026-01-01T00:00:00Z',
        children: [],
        isShared: false,
      },
    ],
    [
      'a folder inside a folder shared by another user',
      [
        row('top', { type: 'folder', ownerUserId: OTHER, shareId: 's1', sharerUsername: 'ana', permission: 'view' }),
        row('inner', { type: 'folder', parentNodeId: 'top', ownerUserId: OTHER, sharerFirstName: 'Ana' }),
      ],
      'inner',
      {
        id: 'inner',
        parentId: 'top',
        name: 'inner',
        kind: 'folder',
        position: 0,
        createdAt: '2026-01-01T00:00:00Z',
        updatedAt: '2026-01-01T00:00:00Z',
        children: [],
        isShared: false,
        shareId: 's1',
        sharedByUser: 'ana',
        sharerUsername: 'ana',
        sharerFirstName: 'Ana',
        sharePermission: 'view',
        sharedFromOthers: true,
      },
    ],
  ])('builds %s with exactly the fields that have a value', (_, rows, id, expected) => {
    expect(findTreeItem(buildTree(rows, ME), id)).toStrictEqual(expected);
  });

  it.each([
    ['pending', OTHER, false],
    ['declined', OTHER, false],
    ['left', OTHER, false],
    ['revoked', OTHER, false],
    ['active', OTHER, true],
    // The service's word for a share the user took: a share accepted before this computer's first sync arrives
    // with it in the tree.
    ['accepted', OTHER, true],
    ['pending', ME, true],
  ])('a share with status %s owned by %s is shown: %s', (status, owner, shown) => {
    const forest = buildTree([row('n', { shareId: 's', shareStatus: status, ownerUserId: owner })], ME);
    expect(forest.length === 1).toBe(shown);
  });

  it('keeps the content type as stored and marks extra protection only when exactly true', () => {
    const forest = buildTree(
      [
        row('g', { metadata: { type: 'gallery', extraProtected: true } }),
        row('x', { metadata: { type: 'whiteboard', extraProtected: 'yes' }, position: 1 }),
      ],
      ME,
    );
    expect(forest[0]).toMatchObject({ kind: 'note', contentType: 'gallery', extraProtected: true });
    expect(forest[1]!.contentType).toBe('whiteboard');
    expect('extraProtected' in forest[1]!).toBe(false);
  });
});

/** A large tree as a sync writes it: nested folders, ties in position, shares from others, rows out of order. */
function largeTreeRows(count: number): TreeNodeRow[] {
  const rows: TreeNodeRow[] = [];
  for (let index = 0; index < count; index += 1) {
    const isFolder = index % 10 === 0;
    // Below one of the folders before it, each of which is every tenth row.
    const parent = index < 30 ? null : `n${10 * ((index * 7) % Math.floor(index / 10))}`;
    rows.push(
      row(`n${index}`, {
        type: isFolder ? 'folder' : index % 3 === 0 ? 'todo' : 'rich_text',
        parentNodeId: parent,
        position: index % 5,
        createdAt: `2026-01-0${1 + (index % 3)}T00:00:00Z`,
        ...(index % 40 === 0
          ? { ownerUserId: OTHER, shareId: `s${index}`, shareStatus: index % 80 === 0 ? 'accepted' : 'pending' }
          : {}),
        ...(index % 40 === 20 ? { sharerFirstName: 'Ana', sharerLastName: 'Lind', permission: 'edit' } : {}),
      }),
    );
  }
  return rows.reverse();
}

describe('buildTreeInSlices', () => {
  it.each([
    ['no rows', []],
    [
      'orphans, children of notes, profiles, hidden shares and ties',
      [
        row('note'),
        row('under-note', { parentNodeId: 'note' }),
        row('orphan', { parentNodeId: 'missing' }),
        row('profile', { metadata: { type: 'folder', purpose: 'profile' } }),
        row('hidden', { shareId: 's', shareStatus: 'pending', ownerUserId: OTHER }),
        row('c', { position: 1, createdAt: '2026-01-02T00:00:00Z' }),
        row('b', { position: 1, createdAt: '2026-01-01T00:00:00Z', type: 'folder' }),
        row('b1', { parentNodeId: 'b', ownerUserId: OTHER, shareId: 's1', sharerUsername: 'ana' }),
      ],
    ],
    ['a large tree', largeTreeRows(3000)],
  ])('builds the same forest as in one piece from %s, letting go between slices', async (_, rows) => {
    let yields = 0;
    const everyStep = sliceTimer(
      0,
      () => 0,
      async () => {
        yields += 1;
      },
    );
    const sliced = await buildTreeInSlices(rows, ME, everyStep);
    expect(sliced).toStrictEqual(buildTree(rows, ME));
    const built = (forest: Forest): number => forest.reduce((sum, item) => sum + 1 + built(item.children), 0);
    if (rows.length >= 1000) {
      expect(built(sliced)).toBeGreaterThan(rows.length / 2);
      expect(yields).toBeGreaterThan(rows.length / 100);
    }
  });
});

function sampleForest(): Forest {
  return buildTree(
    [
      row('top-shared', {
        type: 'folder',
        ownerUserId: OTHER,
        shareId: 'sx',
        shareStatus: 'active',
        position: 0,
      }),
      row('in-share', { parentNodeId: 'top-shared', ownerUserId: OTHER, type: 'folder' }),
      row('deep-share', { parentNodeId: 'in-share', ownerUserId: OTHER }),
      row('a', { type: 'folder', position: 1 }),
      row('a1', { parentNodeId: 'a', position: 0, label: 'Plan' }),
      row('a2', { parentNodeId: 'a', position: 1 }),
      row('a3', { parentNodeId: 'a', position: 2 }),
      row('b', { position: 2, label: 'ANNUAL report' }),
      row('c', { type: 'folder', position: 3, label: '' }),
      row('c1', { parentNodeId: 'c', label: 'Budget' }),
    ],
    ME,
  );
}

describe('changes keep untouched subtrees', () => {
  it('a rename rebuilds only the path to the item', () => {
    const forest = sampleForest();
    const next = renameTreeItem(forest, 'a2', 'Renamed');
    expect(findTreeItem(next, 'a2')!.name).toBe('Renamed');
    expect(next[0]).toBe(forest[0]);
    expect(next[3]).toBe(forest[3]);
    expect(findTreeItem(next, 'a1')).toBe(findTreeItem(forest, 'a1'));
    expect(renameTreeItem(next, 'a2', 'Renamed')).toBe(next);
    expect(renameTreeItem(next, 'absent', 'x')).toBe(next);
  });

  it('protection on and off', () => {
    const forest = sampleForest();
    const on = setTreeItemProtection(forest, 'b', true);
    expect(findTreeItem(on, 'b')!.extraProtected).toBe(true);
    const off = setTreeItemProtection(on, 'b', false);
    expect('extraProtected' in findTreeItem(off, 'b')!).toBe(false);
  });

  it('share counts set isShared except on items shared from others, and an unchanged apply is the same forest', () => {
    const forest = sampleForest();
    const counted = applyShareCounts(
      forest,
      new Map([
        ['a', 2],
        ['top-shared', 0],
      ]),
    );
    expect(findTreeItem(counted, 'a')).toMatchObject({ isShared: true, shareCount: 2 });
    expect(findTreeItem(counted, 'top-shared')!.isShared).toBe(true);
    expect(counted[2]).toBe(forest[2]);
    expect(applyShareCounts(counted, new Map([['a', 2]]))).toBe(counted);
  });

  it('a move sets the parent and places the item at the index', () => {
    const forest = sampleForest();
    const next = moveTreeItem(forest, 'b', 'a', 1);
    expect(ids(findTreeItem(next, 'a')!.children)).toEqual(['a1', 'b', 'a2', 'a3']);
    expect(findTreeItem(next, 'b')!.parentId).toBe('a');
    expect(next[0]).toBe(forest[0]);
    expect(moveTreeItem(forest, 'absent', null, 0)).toBe(forest);
  });

  // Ten thousand notes hold no list each: every item without children holds the same empty one, which a change
  // replaces rather than fills.
  it('items without children share one empty list, and an insert into one of them leaves the others empty', () => {
    const forest = buildTree(
      [row('empty-a', { type: 'folder' }), row('empty-b', { type: 'folder', position: 1 }), row('n', { position: 2 })],
      ME,
    );
    const [a, b, n] = forest;
    expect(b!.children).toBe(a!.children);
    expect(n!.children).toBe(a!.children);
    expect(buildTreeItem(row('new'), ME).children).toBe(a!.children);
    const next = insertTreeItem(forest, 'empty-a', buildTreeItem(row('x', { parentNodeId: 'empty-a' }), ME));
    expect(ids(findTreeItem(next, 'empty-a')!.children)).toEqual(['x']);
    for (const id of ['empty-b', 'n']) expect(findTreeItem(next, id)!.children).toEqual([]);
    expect(a!.children).toEqual([]);
  });

  it('sibling order gives named items their place and sorts the rest by position then id', () => {
    const forest = sampleForest();
    const next = applySiblingOrder(forest, 'a', ['a3', 'a1']);
    expect(ids(findTreeItem(next, 'a')!.children)).toEqual(['a3', 'a1', 'a2']);
  });
});

describe('reading', () => {
  it('path, conflict ancestors', () => {
    const forest = sampleForest();
    expect(ids(treePath(forest, 'deep-share'))).toEqual(['top-shared', 'in-share', 'deep-share']);
    expect(treePath(forest, 'absent')).toEqual([]);
    expect([...conflictAncestorIds(forest, new Set(['deep-share']))].sort()).toEqual(['in-share', 'top-shared']);
    expect(conflictAncestorIds(forest, new Set())).toEqual(new Set());
  });
});

describe('search', () => {
  it('"an" finds Plan and ANNUAL, folders and notes alike, with their paths', () => {
    const results = searchTree(sampleForest(), '  an ', texts);
    expect(results.map((r) => [r.item.name, r.path])).toEqual([
      ['Plan', 'All Notes › a'],
      ['ANNUAL report', 'All Notes'],
    ]);
  });

  it('reads an empty folder name as Untitled in paths', () => {
    expect(searchTree(sampleForest(), 'budget', texts)[0]!.path).toBe('All Notes › Untitled');
  });

  it.each(['   ', ''])('the query %j yields nothing', (query) => {
    expect(searchTree(sampleForest(), query, texts)).toEqual([]);
  });

  it('treats the query as plain text, never a pattern', () => {
    const forest = buildTree([row('x', { label: 'a.b (c)' }), row('y', { label: 'axb', position: 1 })], ME);
    expect(searchTree(forest, '.', texts).map((r) => r.item.id)).toEqual(['x']);
    expect(searchTree(forest, '(c', texts).map((r) => r.item.id)).toEqual(['x']);
  });

  it.each([
    ['ANNUAL report', 'an', { before: '', match: 'AN', after: 'NUAL report' }],
    ['Plan', ' AN', { before: 'Pl', match: 'an', after: '' }],
    ['Plan', 'zz', null],
    ['Plan', ' ', null],
  ])('splitMatch(%j, %j)', (name, query, expected) => {
    expect(splitMatch(name, query)).toEqual(expected);
  });
});

describe('navigation view', () => {
  const storage = (value: string | null, fails = false) =>
    ({
      getItem: () => {
        if (fails) throw new Error('denied');
        return value;
      },
    }) as unknown as Storage;
  it.each([
    ['browse', false, 'browse'],
    ['Browse', false, 'outline'],
    [null, false, 'outline'],
    ['browse', true, 'outline'],
  ] as const)('stored %j (failing %s) loads %s', (value, fails, view) => {
    expect(loadNavigationView(storage(value, fails))).toBe(view);
  });
});

describe('drop zones', () => {
  it.each([
    [true, 0, 'before'],
    [true, 0.2499, 'before'],
    [true, 0.25, 'inside'],
    [true, 0.75, 'inside'],
    [true, 0.7501, 'after'],
    [false, 0.4999, 'before'],
    [false, 0.5, 'after'],
    [false, 0.3, 'before'],
  ] as const)('folder %s at %s is %s', (isFolder, fraction, zone) => {
    expect(dropZone(isFolder, fraction)).toBe(zone);
  });
});

describe('planDrop', () => {
  const top = buildTree(
    [
      row('s', { ownerUserId: OTHER, shareId: 'sh', shareStatus: 'active', position: 0 }),
      row('t2', { position: 1 }),
      row('t3', { position: 2 }),
      row('moved', { position: 3 }),
      row('folder', { type: 'folder', position: 4 }),
      row('f1', { parentNodeId: 'folder', position: 0 }),
      row('f2', { parentNodeId: 'folder', position: 1 }),
    ],
    ME,
  );

  it('after the second of three top-level items, the first received from another user, sends 1 and shows at 2', () => {
    expect(planDrop(top, 'moved', { id: 't2', position: 'after' })).toEqual({
      parentId: null,
      serverIndex: 1,
      visualIndex: 2,
    });
  });

  it('into a folder with three children, one of them the dragged item, sends 2', () => {
    const forest = moveTreeItem(top, 'moved', 'folder', 1);
    expect(planDrop(forest, 'moved', { id: 'folder', position: 'inside' })).toEqual({
      parentId: 'folder',
      serverIndex: 2,
      visualIndex: 2,
    });
  });

  it.each([
    [
      { id: 'f1', position: 'before' },
      { parentId: 'folder', serverIndex: 0, visualIndex: 0 },
    ],
    [
      { id: 'f1', position: 'inside' },
      { parentId: 'folder', serverIndex: 1, visualIndex: 1 },
    ],
    [
      { id: 's', position: 'before' },
      { parentId: null, serverIndex: 0, visualIndex: 0 },
    ],
    [{ id: 'absent', position: 'before' }, null],
  ] as const)('target %j', (target, expected) => {
    expect(planDrop(top, 'moved', target)).toEqual(expected);
  });

  it('appendIndex leaves received roots out of the top-level server index', () => {
    expect(appendIndex(top, 'moved', true)).toEqual({ serverIndex: 3, visualIndex: 4 });
    expect(appendIndex(top, 'moved', false)).toEqual({ serverIndex: 4, visualIndex: 4 });
  });
});

describe('checkSharedMove', () => {
  const forest = sampleForest();
  it.each([
    ['a1', null, 'before', null],
    ['top-shared', 'b', 'after', 'shared-root-reorder'],
    ['top-shared', null, 'after', 'shared-root-reorder'],
    ['top-shared', 'a', 'inside', null],
    ['top-shared', 'a1', 'inside', null],
    ['in-share', 'a', 'inside', 'shared-folder-escape'],
    ['in-share', 'b', 'before', 'shared-folder-escape'],
    ['deep-share', 'in-share', 'before', null],
    ['deep-share', 'in-share', 'inside', null],
  ] as const)('moving %s to %s (%s): %s', (moved, target, position, verdict) => {
    expect(checkSharedMove(forest, moved, target, position)).toBe(verdict);
  });

  it('a received root moved into another received folder escapes', () => {
    const two = buildTree(
      [
        row('r1', { ownerUserId: OTHER, shareId: 's1', shareStatus: 'active' }),
        row('r2', { ownerUserId: OTHER, shareId: 's2', shareStatus: 'active', type: 'folder', position: 1 }),
      ],
      ME,
    );
    expect(checkSharedMove(two, 'r1', 'r2', 'inside')).toBe('shared-folder-escape');
  });
});
