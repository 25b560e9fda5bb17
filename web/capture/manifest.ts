// The records of the capture queue as `capture_next` hands them over, checked before anything is built from them,
// and a stored file read back chunk by chunk. The queue is written by other processes and survives crashes: every
// field is checked here as outside input, with the same limits the native store keeps.

import { isJsonObject } from '../client';
import { type EngineRuntime, offlineError } from '../offline';

export interface CaptureFileEntry {
  readonly fileId: string;
  readonly thumbnailId: string;
  readonly name: string;
  readonly mimeType: string;
  readonly size: number;
}

interface ManifestBase {
  readonly id: string;
  readonly userId: string;
  readonly title: string;
  readonly text: string;
}

/** A text: a quick note from the quick-note window, or text captured elsewhere. */
export interface TextCapture extends ManifestBase {
  readonly version: 1;
  readonly kind?: 'quick-note';
  readonly capturedAt?: string;
}

/** Files dropped, opened or pasted. */
export interface FilesCapture extends ManifestBase {
  readonly version: 2;
  readonly files: readonly CaptureFileEntry[];
}

/** A clipping: text, optional HTML naming its pictures "qm-clip:N", and the pictures. */
export interface RichCapture extends ManifestBase {
  readonly version: 3;
  readonly images: readonly CaptureFileEntry[];
  readonly html?: string;
  readonly capturedAt: string;
}

export type CaptureManifest = TextCapture | FilesCapture | RichCapture;

/** What reading a stored file needs of the capture commands. */
export interface ChunkReader {
  readChunk(args: { userId: string; captureId: string; fileId: string; index: number }): Promise<unknown>;
}

export const CAPTURE_LIMITS = {
  titleUnits: 200,
  textBytes: 65_536,
  files: 50,
  fileBytes: 104_857_600,
  filesTotalBytes: 524_288_000,
  images: 30,
  imageBytes: 10_485_760,
  htmlBytes: 1_048_576,
  nameUnits: 255,
  chunkBytes: 1_048_576,
} as const;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const CAPTURED_AT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,3})?Z$/;
const MIME_TYPE = /^[a-z0-9][a-z0-9!#$&^_.+-]{0,126}\/[a-z0-9][a-z0-9!#$&^_.+-]{0,126}$/;
// eslint-disable-next-line no-control-regex
const FORBIDDEN_NAME_CHARACTERS = /[\u0000-\u001f\u007f/\\]/;

const encoder = new TextEncoder();

function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

export function isUuid(value: unknown): value is string {
  return typeof value === 'string' && UUID.test(value);
}

export function isCaptureTime(value: unknown): value is string {
  return typeof value === 'string' && CAPTURED_AT.test(value);
}

/** Whether one stored file's entry is well formed. */
export function validateCaptureFileEntry(entry: unknown): entry is CaptureFileEntry {
  if (!isJsonObject(entry)) return false;
  const { fileId, thumbnailId, name, mimeType, size } = entry;
  if (!isUuid(fileId) || !isUuid(thumbnailId)) return false;
  if (typeof name !== 'string' || name.trim() === '' || name.length > CAPTURE_LIMITS.nameUnits) return false;
  if (FORBIDDEN_NAME_CHARACTERS.test(name) || name === '.' || name === '..') return false;
  if (typeof mimeType !== 'string' || !MIME_TYPE.test(mimeType)) return false;
  return typeof size === 'number' && Number.isSafeInteger(size) && size >= 1 && size <= CAPTURE_LIMITS.fileBytes;
}

// The capture id and every file's two ids must differ, whatever their case: they become node and attachment ids.
function idsDistinct(id: string, entries: readonly CaptureFileEntry[]): boolean {
  const ids = [id, ...entries.flatMap((entry) => [entry.fileId, entry.thumbnailId])].map((value) =>
    value.toLowerCase(),
  );
  return new Set(ids).size === ids.length;
}

function validEntries(value: unknown, limit: number): value is readonly CaptureFileEntry[] {
  return Array.isArray(value) && value.length <= limit && value.every(validateCaptureFileEntry);
}

function isValidManifest(m: unknown, userId: string): boolean {
  if (!isJsonObject(m)) return false;
  const { version, id, title, text } = m;
  if (version !== 1 && version !== 2 && version !== 3) return false;
  if (m['userId'] !== userId || !isUuid(id)) return false;
  if (typeof title !== 'string' || typeof text !== 'string') return false;
  if (title.length > CAPTURE_LIMITS.titleUnits || utf8Length(text) > CAPTURE_LIMITS.textBytes) return false;
  switch (version) {
    case 1:
      return (
        text.trim() !== '' &&
        (m['kind'] === undefined || m['kind'] === 'quick-note') &&
        (m['capturedAt'] === undefined || isCaptureTime(m['capturedAt']))
      );
    case 3: {
      const { images, html } = m;
      if (!validEntries(images, CAPTURE_LIMITS.images)) return false;
      if (!images.every((image) => image.mimeType.startsWith('image/') && image.size <= CAPTURE_LIMITS.imageBytes))
        return false;
      if (html !== undefined && (typeof html !== 'string' || utf8Length(html) > CAPTURE_LIMITS.htmlBytes)) return false;
      if (!isCaptureTime(m['capturedAt'])) return false;
      const empty = text.trim() === '' && (html === undefined || html === '') && images.length === 0;
      return !empty && idsDistinct(id, images);
    }
    case 2: {
      const { files } = m;
      if (!validEntries(files, CAPTURE_LIMITS.files) || files.length === 0) return false;
      const total = files.reduce((sum, file) => sum + file.size, 0);
      return total <= CAPTURE_LIMITS.filesTotalBytes && idsDistinct(id, files);
    }
  }
}

/** The manifest when it is a well-formed capture of this user; otherwise the "could not be read safely" error. */
export function validateCaptureManifest(m: unknown, userId: string, runtime: EngineRuntime): CaptureManifest {
  if (!isValidManifest(m, userId)) throw offlineError(runtime, 'incomingShare.readFailed');
  // isValidManifest checked every field of the record.
  return m as CaptureManifest;
}

const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const BASE64_VALUES = (() => {
  const values = new Int16Array(128).fill(-1);
  for (let i = 0; i < BASE64_ALPHABET.length; i += 1) values[BASE64_ALPHABET.charCodeAt(i)] = i;
  return values;
})();

/**
 * Standard Base64 with its padding optional, nothing else tolerated: no white space, no other alphabet, no
 * more than two "=" and no lone trailing character.
 */
export function decodeBase64Strict(text: string): Uint8Array {
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 0x3d) end -= 1;
  if (text.length - end > 2 || end % 4 === 1) throw new Error('Invalid base64');
  const out = new Uint8Array(Math.floor((end * 3) / 4));
  const value = (i: number): number => {
    const code = text.charCodeAt(i);
    const decoded = code < 128 ? (BASE64_VALUES[code] ?? -1) : -1;
    if (decoded < 0) throw new Error('Invalid base64');
    return decoded;
  };
  let at = 0;
  let i = 0;
  for (; i + 4 <= end; i += 4) {
    const group = (value(i) << 18) | (value(i + 1) << 12) | (value(i + 2) << 6) | value(i + 3);
    out[at] = group >> 16;
    out[at + 1] = (group >> 8) & 0xff;
    out[at + 2] = group & 0xff;
    at += 3;
  }
  // Two or three characters left give one or two bytes.
  if (end - i >= 2) {
    const group = (value(i) << 18) | (value(i + 1) << 12) | (end - i === 3 ? value(i + 2) << 6 : 0);
    out[at] = group >> 16;
    if (end - i === 3) out[at + 1] = (group >> 8) & 0xff;
  }
  return out;
}

/** One stored file of a capture, read back whole; any chunk out of line makes the file unreadable. */
export async function readCaptureFile(
  bridge: ChunkReader,
  m: CaptureManifest,
  entry: CaptureFileEntry,
  runtime: EngineRuntime,
): Promise<File> {
  const unreadable = () => offlineError(runtime, 'incomingShare.readFailed');
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (let index = 0; ; index += 1) {
    const reply = await bridge.readChunk({ userId: m.userId, captureId: m.id, fileId: entry.fileId, index });
    if (!isJsonObject(reply) || typeof reply['base64'] !== 'string' || typeof reply['final'] !== 'boolean')
      throw unreadable();
    const bytes = decodeBase64Strict(reply['base64']);
    total += bytes.length;
    const final = reply['final'];
    if (total > entry.size || (!final && bytes.length !== CAPTURE_LIMITS.chunkBytes)) throw unreadable();
    chunks.push(bytes);
    if (final) {
      if (total !== entry.size) throw unreadable();
      // Bytes read from the host lie over a plain ArrayBuffer; the DOM's typing takes only such views as Blob parts.
      return new File(chunks as BlobPart[], entry.name, { type: entry.mimeType });
    }
  }
}
