import { beforeAll, describe, expect, it } from 'vitest';

import { Translator } from '../../i18n';
import { formatByteSize, formatDuration, storageClearedMessage, storageRowValue } from './formatting';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});

describe('formatByteSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    // Below 10 before formatting, so it keeps a decimal even though it rounds to 10.
    [10199, '10.0 KB'],
    [10240, '10 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [5 * 1024 * 1024 + 1024 * 1024 * 0.25, '5.3 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
    [5000 * 1024 ** 3, '5000 GB'],
    [Number.NaN, '0 B'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text);
  });

  it('writes the decimal the way the interface language does, without grouping', async () => {
    await Translator.changeLanguage('de');
    try {
      expect(formatByteSize(1536)).toBe('1,5 KB');
      expect(formatByteSize(2000 * 1024 ** 3)).toBe('2000 GB');
    } finally {
      await Translator.changeLanguage('en');
    }
  });
});

describe('formatDuration', () => {
  it.each([
    [59.6, '1:00'],
    [0.2, '0:01'],
    [65, '1:05'],
    [3599.4, '59:59'],
    [3600, '1:00:00'],
    [3723, '1:02:03'],
    [0, ''],
    [-3, ''],
    [Number.POSITIVE_INFINITY, ''],
    [Number.NaN, ''],
    [undefined, ''],
  ])('%s seconds read "%s"', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('storage rows', () => {
  it('say "None" for nothing and count with the size otherwise', () => {
    expect(storageRowValue('files', { count: 0, bytes: 0 })).toBe('None');
    expect(storageRowValue('notes', { count: 1, bytes: 1536 })).toBe('1 note · 1.5 KB');
    expect(storageRowValue('previews', { count: 12, bytes: 3 * 1024 * 1024 })).toBe('12 previews · 3.0 MB');
    expect(storageClearedMessage('files', { count: 2, bytes: 500 })).toBe('Cleared 2 files (500 B).');
  });
});
