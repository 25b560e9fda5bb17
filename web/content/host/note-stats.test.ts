import { describe, expect, it } from 'vitest';

import { noteSize, utf8ByteLength } from './note-stats';

describe('note statistics', () => {
  it.each([
    ['', 0],
    ['abc', 3],
    ['é', 2],
    ['€', 3],
    ['😀', 4],
    ['\ud800x', 4],
  ])('counts %j as %i UTF-8 bytes', (text, bytes) => {
    expect(utf8ByteLength(text)).toBe(bytes);
    if (!/[\ud800-\udfff]/.test(text)) expect(utf8ByteLength(text)).toBe(new TextEncoder().encode(text).length);
  });

  it.each([
    [1023, 'en', 'bytes', '1023'],
    [1024, 'en', 'kilobytes', '1.0'],
    [1536, 'de', 'kilobytes', '1,5'],
    [1024 * 1024 - 1, 'en', 'kilobytes', '1,024.0'],
    [2 * 1024 * 1024 + 104858, 'fr', 'megabytes', '2,1'],
  ])('shows %i bytes in %s as %s %s', (bytes, locale, unit, size) => {
    expect(noteSize(bytes, locale)).toEqual({ unit, size });
  });
});
