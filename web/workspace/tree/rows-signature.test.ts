import { describe, expect, it } from 'vitest';

import { sliceTimer } from '../../slices';
import { rowsSignature } from './rows-signature';

const ROW = {
  nodeId: 'n1',
  parentNodeId: null,
  ownerUserId: 'me',
  label: 'Plan',
  metadata: { type: 'rich_text', tags: ['a', 'b'], extraProtected: false },
  position: 1,
  createdAt: '2026-01-01T00:00:00Z',
  contentVersion: 3,
};

const signature = (rows: readonly object[], user = 'me') => rowsSignature(user, rows, sliceTimer(0));

describe('rows signature', () => {
  it('is the same for rows of the same values, read again as new records, and slicing does not change it', async () => {
    const rows = Array.from({ length: 300 }, (_, index) => ({ ...ROW, nodeId: `n${index}`, position: index }));
    const again = rows.map((row) => ({ ...row, metadata: { ...row.metadata, tags: [...row.metadata.tags] } }));
    const first = await signature(rows);
    expect(first).toMatch(/^[0-9a-f]{16}$/);
    expect(await signature(again)).toBe(first);
    expect(await rowsSignature('me', again)).toBe(first);
    // A field whose value is undefined is no field, as in the rows' JSON.
    expect(await signature([{ ...ROW, shareId: undefined }])).toBe(await signature([ROW]));
  });

  // Every change a reload must draw gives another signature, including those that would keep the same characters
  // in the same order (a text cut elsewhere, a null for a missing field, a number for its text).
  it.each<[string, readonly object[], string?]>([
    ['another name', [{ ...ROW, label: 'Plan B' }]],
    ['another position', [{ ...ROW, position: 2 }]],
    ['another content version', [{ ...ROW, contentVersion: 4 }]],
    ['a parent', [{ ...ROW, parentNodeId: 'folder' }]],
    ['a field added', [{ ...ROW, shareId: 's1' }]],
    ['a null for a missing field', [{ ...ROW, shareId: null }]],
    ['a field gone', [(({ contentVersion: _gone, ...rest }) => rest)(ROW)]],
    ['a changed metadata type', [{ ...ROW, metadata: { ...ROW.metadata, type: 'folder' } }]],
    ['a flag turned on', [{ ...ROW, metadata: { ...ROW.metadata, extraProtected: true } }]],
    ['a list item moved', [{ ...ROW, metadata: { ...ROW.metadata, tags: ['b', 'a'] } }]],
    ['a text cut elsewhere', [{ ...ROW, label: 'Pla', createdAt: 'n2026-01-01T00:00:00Z' }]],
    ['a number for its text', [{ ...ROW, position: '1' }]],
    ['one row more', [ROW, { ...ROW, nodeId: 'n2' }]],
    ['no rows', []],
    ['another user', [ROW], 'someone'],
  ])('differs for %s', async (_case, rows, user = 'me') => {
    expect(await signature(rows, user)).not.toBe(await signature([ROW]));
  });
});
