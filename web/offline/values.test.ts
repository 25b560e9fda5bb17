// @vitest-environment node
/// <reference types="node" />
import { describe, expect, it } from 'vitest';

import { base64ToBytes, bytesToBase64, decodeRows, decodeSqlValue, decodeValueArrays, encodeSqlValue } from './values';

describe('tagged SQL values', () => {
  it.each([
    [2 ** 53 - 1, { kind: 'integer', value: 2 ** 53 - 1 }],
    [-(2 ** 53 - 1), { kind: 'integer', value: -(2 ** 53 - 1) }],
    [1.5, { kind: 'real', value: 1.5 }],
    [true, { kind: 'integer', value: 1 }],
    [false, { kind: 'integer', value: 0 }],
    [null, { kind: 'null' }],
    [undefined, { kind: 'null' }],
    ['it\'s "quoted"', { kind: 'text', value: 'it\'s "quoted"' }],
    [new Uint8Array([0, 1]), { kind: 'blob', value: 'AAE=' }],
  ])('encodes %s', (value, tagged) => {
    expect(encodeSqlValue(value)).toEqual(tagged);
  });

  it.each([
    [2 ** 53, 'Unsupported vault integer'],
    [-(2 ** 53), 'Unsupported vault integer'],
    [Number.NaN, 'Unsupported vault SQL parameter'],
    [Number.POSITIVE_INFINITY, 'Unsupported vault SQL parameter'],
    [{ text: 'x' }, 'Unsupported vault SQL parameter'],
    [10n, 'Unsupported vault SQL parameter'],
  ])('refuses %s', (value, message) => {
    expect(() => encodeSqlValue(value)).toThrow(message);
  });

  it('decodes a Base64 blob to its bytes and passes other kinds on', () => {
    expect(decodeSqlValue({ kind: 'blob', value: 'AAE=' })).toEqual(new Uint8Array([0, 1]));
    expect(decodeSqlValue({ kind: 'null' })).toBeNull();
    expect(decodeSqlValue({ kind: 'real', value: 2.5 })).toBe(2.5);
    expect(decodeRows([{ a: { kind: 'text', value: 'x' } }])).toEqual([{ a: 'x' }]);
  });

  it.each([[{ kind: 'text', value: 3 }], [{ kind: 'blob' }], ['x'], [{ kind: 'date', value: 'x' }]])(
    'refuses the malformed value %j',
    (tagged) => {
      expect(() => decodeSqlValue(tagged)).toThrow('Malformed vault value');
    },
  );

  it('round-trips bytes longer than one encoding slice', () => {
    const bytes = new Uint8Array(100_003);
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 7919) & 0xff;
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(Buffer.compare(base64ToBytes(text), bytes)).toBe(0);
  });
});

describe('rows in the compact form', () => {
  it('decodes bare values and tagged blobs in the order of the columns', () => {
    expect(
      decodeValueArrays({
        columns: ['a', 'b'],
        rows: [
          ['x', 2],
          [null, 2.5],
          [{ kind: 'blob', value: 'AAE=' }, ''],
        ],
      }),
    ).toEqual({
      columns: ['a', 'b'],
      rows: [
        ['x', 2],
        [null, 2.5],
        [new Uint8Array([0, 1]), ''],
      ],
    });
    expect(decodeValueArrays({ columns: ['a'], rows: [] })).toEqual({ columns: ['a'], rows: [] });
  });

  it.each<[string, unknown, string]>([
    ['rows as objects', [{ a: { kind: 'text', value: 'x' } }], 'Malformed vault reply'],
    ['no columns', { rows: [] }, 'Malformed vault reply'],
    ['a column that is no text', { columns: [1], rows: [] }, 'Malformed vault reply'],
    ['rows that are no list', { columns: ['a'], rows: {} }, 'Malformed vault reply'],
    ['a row too short', { columns: ['a', 'b'], rows: [['x']] }, 'Malformed vault reply'],
    ['a row too long', { columns: ['a'], rows: [['x', 'y']] }, 'Malformed vault reply'],
    ['a row that is no list', { columns: ['a'], rows: ['x'] }, 'Malformed vault reply'],
    ['a true value', { columns: ['a'], rows: [[true]] }, 'Malformed vault value'],
    ['a tagged text', { columns: ['a'], rows: [[{ kind: 'text', value: 'x' }]] }, 'Malformed vault value'],
    ['a nested list', { columns: ['a'], rows: [[['x']]] }, 'Malformed vault value'],
    ['a bad blob', { columns: ['a'], rows: [[{ kind: 'blob' }]] }, 'Malformed vault value'],
  ])('refuses %s', (_case, reply, message) => {
    expect(() => decodeValueArrays(reply)).toThrow(message);
  });
});
