import { describe, expect, it } from 'vitest';

import { canSortSiblings, planSort, type SortEntry, type SortOptions } from './plan-sort';

function entry(id: string, label: string, fields: Partial<SortEntry> = {}): SortEntry {
  return { id, label, isFolder: false, foreign: false, createdAt: null, updatedAt: null, ...fields };
}

const byName: SortOptions = { key: 'name', direction: 'asc', foldersFirst: true };

describe('planSort', () => {
  it.each<[string, SortEntry[], SortOptions, string[]]>([
    [
      'folders first, then by name',
      [
        entry('n1', 'Apple'),
        entry('f1', 'Zebra', { isFolder: true }),
        entry('n2', 'banana'),
        entry('f2', 'Mango', { isFolder: true }),
      ],
      byName,
      ['f2', 'f1', 'n1', 'n2'],
    ],
    [
      'mixed when folders first is off',
      [entry('n1', 'Cherry'), entry('f1', 'Apple', { isFolder: true }), entry('n2', 'banana')],
      { ...byName, foldersFirst: false },
      ['f1', 'n2', 'n1'],
    ],
    ['"x2" before "x10"', [entry('a', 'x10'), entry('b', 'x2'), entry('c', 'x1')], byName, ['c', 'b', 'a']],
    [
      'labels differing only in case or accents tie and go by id, in both directions',
      [entry('b', 'resume'), entry('a', 'Résumé'), entry('c', 'RESUME')],
      { ...byName, direction: 'desc' },
      ['a', 'b', 'c'],
    ],
    [
      'date modified, newest first; missing and unreadable dates count as the oldest',
      [
        entry('old', 'o', { updatedAt: '2020-01-01T00:00:00Z' }),
        entry('none', 'n'),
        entry('new', 'w', { updatedAt: '2026-05-01T00:00:00Z' }),
        entry('bad', 'b', { updatedAt: 'yesterday' }),
      ],
      { key: 'updatedAt', direction: 'desc', foldersFirst: false },
      ['new', 'old', 'bad', 'none'],
    ],
    [
      'date created, oldest first',
      [entry('b', 'b', { createdAt: '2026-02-01T00:00:00Z' }), entry('a', 'a', { createdAt: '2026-01-01T00:00:00Z' })],
      { key: 'createdAt', direction: 'asc', foldersFirst: true },
      ['a', 'b'],
    ],
    [
      'received items at the top level are left out',
      [entry('r', 'Aaa', { foreign: true }), entry('b', 'b'), entry('a', 'a')],
      byName,
      ['a', 'b'],
    ],
  ])('%s', (_name, entries, options, expected) => {
    expect(planSort(entries, 'en', options).orderedIds).toEqual(expected);
  });

  it('says when the entries already stand in that order, ignoring foreign ones', () => {
    expect(
      planSort([entry('a', 'a'), entry('r', 'A', { foreign: true }), entry('b', 'b')], 'en', byName).alreadySorted,
    ).toBe(true);
    expect(planSort([entry('b', 'b'), entry('a', 'a')], 'en', byName).alreadySorted).toBe(false);
  });
});

describe('canSortSiblings', () => {
  it.each<[string, SortEntry[], boolean, boolean]>([
    ['two own entries', [entry('a', 'a'), entry('b', 'b')], true, true],
    ['not editable', [entry('a', 'a'), entry('b', 'b')], false, false],
    [
      'one own and five received',
      [entry('a', 'a'), ...[1, 2, 3, 4, 5].map((n) => entry(`r${n}`, 'r', { foreign: true }))],
      true,
      false,
    ],
    ['empty', [], true, false],
  ])('%s', (_name, entries, editable, expected) => {
    expect(canSortSiblings(entries, editable)).toBe(expected);
  });
});
