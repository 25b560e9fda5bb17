import { randomUUID } from 'node:crypto';

import { describe, expect, it } from 'vitest';

import { defaultRuntime, OfflineError } from '../offline';
import {
  type CaptureFileEntry,
  decodeBase64Strict,
  readCaptureFile,
  validateCaptureFileEntry,
  validateCaptureManifest,
} from './manifest';

const USER = randomUUID();
const MiB = 1024 * 1024;

function entry(change: Partial<Record<keyof CaptureFileEntry, unknown>> = {}): CaptureFileEntry {
  return {
    fileId: randomUUID(),
    thumbnailId: randomUUID(),
    name: 'photo.jpg',
    mimeType: 'image/jpeg',
    size: 10,
    ...change,
  } as CaptureFileEntry;
}

function text(change: Record<string, unknown> = {}) {
  return { version: 1, id: randomUUID(), userId: USER, title: '', text: 'hello', ...change };
}

function files(list: readonly unknown[], change: Record<string, unknown> = {}) {
  return { version: 2, id: randomUUID(), userId: USER, title: '', text: '', files: list, ...change };
}

function rich(change: Record<string, unknown> = {}) {
  return {
    version: 3,
    id: randomUUID(),
    userId: USER,
    title: '',
    text: '',
    html: '<p>x</p>',
    images: [],
    capturedAt: '2025-03-05T14:07:00.5Z',
    ...change,
  };
}

describe('validateCaptureManifest', () => {
  const shared = entry();
  it.each([
    { name: 'a quick note', m: text({ kind: 'quick-note', capturedAt: '2025-03-05T14:07:00Z' }), valid: true },
    { name: 'an upper-case id', m: text({ id: randomUUID().toUpperCase() }), valid: true },
    { name: 'another user', m: text({ userId: randomUUID() }), valid: false },
    { name: 'version 4', m: text({ version: 4 }), valid: false },
    { name: 'a blank text', m: text({ text: ' \n\t' }), valid: false },
    { name: 'an unknown kind', m: text({ kind: 'clip' }), valid: false },
    { name: 'a capture time without its zone', m: text({ capturedAt: '2025-03-05T14:07:00' }), valid: false },
    { name: 'a title of 200 units', m: text({ title: '😀'.repeat(100) }), valid: true },
    { name: 'a title of 201 units', m: text({ title: `x${'😀'.repeat(100)}` }), valid: false },
    { name: 'a text of 65,537 bytes', m: text({ text: `${'é'.repeat(32_768)}x` }), valid: false },
    { name: 'two files', m: files([entry(), entry()]), valid: true },
    { name: 'no files', m: files([]), valid: false },
    { name: '51 files', m: files(Array.from({ length: 51 }, () => entry())), valid: false },
    { name: 'a type written "Image/PNG"', m: files([entry({ mimeType: 'Image/PNG' })]), valid: false },
    {
      name: 'ids repeated in another case',
      m: files([shared, { ...entry(), thumbnailId: shared.fileId.toUpperCase() }]),
      valid: false,
    },
    {
      name: 'a file id equal to the capture id',
      m: files([entry({ fileId: '8b0c1f0e-0000-4000-8000-000000000001' })], {
        id: '8B0C1F0E-0000-4000-8000-000000000001',
      }),
      valid: false,
    },
    {
      name: '500 MiB in all',
      m: files(
        Array.from({ length: 5 }, () => entry({ size: 100 * MiB })),
        {},
      ),
      valid: true,
    },
    {
      name: '500 MiB + 1 in all',
      m: files([
        ...Array.from({ length: 4 }, () => entry({ size: 100 * MiB })),
        entry({ size: 100 * MiB }),
        entry({ size: 1 }),
      ]),
      valid: false,
    },
    { name: 'a clipping', m: rich(), valid: true },
    { name: 'a clipping without capturedAt', m: rich({ capturedAt: undefined }), valid: false },
    { name: 'an empty clipping', m: rich({ html: '', text: ' ' }), valid: false },
    { name: 'a clipping with a PDF', m: rich({ images: [entry({ mimeType: 'application/pdf' })] }), valid: false },
    { name: 'a clipping picture over 10 MiB', m: rich({ images: [entry({ size: 10 * MiB + 1 })] }), valid: false },
    { name: 'HTML over 1 MiB', m: rich({ html: 'x'.repeat(MiB + 1) }), valid: false },
  ])('$name: $valid', ({ m, valid }) => {
    const check = () => validateCaptureManifest(m, USER, defaultRuntime);
    if (valid) expect(check()).toBe(m);
    else
      expect(check).toThrow(new OfflineError('incomingShare.readFailed', 'The shared item could not be read safely.'));
  });
});

describe('validateCaptureFileEntry', () => {
  it.each([
    [{}, true],
    [{ name: '  ' }, false],
    [{ name: '.' }, false],
    [{ name: '..' }, false],
    [{ name: 'a/b' }, false],
    [{ name: 'a\\b' }, false],
    [{ name: 'a\u0007b' }, false],
    [{ name: 'x'.repeat(256) }, false],
    [{ mimeType: 'image/svg+xml' }, true],
    [{ mimeType: 'image/' }, false],
    [{ mimeType: 'image/png x' }, false],
    [{ size: 0 }, false],
    [{ size: 1.5 }, false],
    [{ size: 100 * MiB + 1 }, false],
    [{ fileId: 'not-a-uuid' }, false],
  ])('%j: %s', (change, valid) => {
    expect(validateCaptureFileEntry(entry(change))).toBe(valid);
  });
});

describe('decodeBase64Strict', () => {
  it.each([
    ['', []],
    ['AA', [0]],
    ['AAE=', [0, 1]],
    ['/+8=', [255, 239]],
    ['AQID', [1, 2, 3]],
  ])('%s', (text, bytes) => {
    expect([...decodeBase64Strict(text)]).toEqual(bytes);
  });

  it.each(['A', 'AAAAA', 'AA===', 'AA=A', 'AA A', 'AA-_', 'AAé='])('refuses %j', (text) => {
    expect(() => decodeBase64Strict(text)).toThrow('Invalid base64');
  });
});

describe('readCaptureFile', () => {
  const m = validateCaptureManifest(files([entry()]), USER, defaultRuntime);

  function reader(chunks: ReadonlyArray<{ base64: unknown; final: unknown }>) {
    const asked: number[] = [];
    return {
      asked,
      readChunk: async ({ index }: { index: number }) => {
        asked.push(index);
        return chunks[index];
      },
    };
  }
  const full = Buffer.alloc(MiB, 7).toString('base64');

  it('joins the chunks into a file with the entry’s name and type', async () => {
    const bridge = reader([
      { base64: full, final: false },
      { base64: 'AQID', final: true },
    ]);
    const file = await readCaptureFile(
      bridge,
      m,
      entry({ size: MiB + 3, name: 'a.bin', mimeType: 'application/octet-stream' }),
      defaultRuntime,
    );
    expect([file.name, file.type, file.size]).toEqual(['a.bin', 'application/octet-stream', MiB + 3]);
    expect([...new Uint8Array(await file.slice(MiB).arrayBuffer())]).toEqual([1, 2, 3]);
    expect(bridge.asked).toEqual([0, 1]);
  });

  it.each([
    {
      name: 'a non-final chunk of 1,048,575 bytes',
      chunks: [
        { base64: Buffer.alloc(MiB - 1).toString('base64'), final: false },
        { base64: 'AAAA', final: true },
      ],
      size: MiB + 2,
    },
    { name: 'a final total short of the size', chunks: [{ base64: 'AQID', final: true }], size: 4 },
    { name: 'a total past the size', chunks: [{ base64: full, final: false }], size: 10 },
    { name: 'a reply without its flag', chunks: [{ base64: 'AQID', final: 'yes' }], size: 3 },
  ])('refuses $name', async ({ chunks, size }) => {
    await expect(readCaptureFile(reader(chunks), m, entry({ size }), defaultRuntime)).rejects.toThrow(
      'The shared item could not be read safely.',
    );
  });

  it('refuses bad Base64', async () => {
    await expect(
      readCaptureFile(reader([{ base64: 'AQ*D', final: true }]), m, entry({ size: 3 }), defaultRuntime),
    ).rejects.toThrow('Invalid base64');
  });
});
