// The capture commands over a queue in memory, stepping through it the way the host does: `next` gives the
// capture after `after` (or the head when that id is gone), a capture that cannot be opened is refused with its
// id, and stored files come back in chunks of 1 MiB as Base64.

import { randomUUID } from 'node:crypto';

import type { CaptureBridge, CaptureFileEntry, CaptureManifest } from '..';

export const CHUNK_BYTES = 1_048_576;

interface QueuedCapture {
  readonly manifest: unknown;
  readonly files: ReadonlyMap<string, Uint8Array>;
  /** The host cannot open it (a damaged key or manifest). */
  readonly unreadable: boolean;
}

export interface StoredFile {
  readonly name: string;
  readonly mimeType: string;
  readonly bytes: Uint8Array;
}

function idOf(capture: QueuedCapture): string {
  return String((capture.manifest as { id: unknown }).id);
}

function base64(bytes: Uint8Array): string {
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('base64');
}

export class FakeCaptureQueue implements CaptureBridge {
  readonly userId: string;
  captures: QueuedCapture[] = [];
  readonly calls: string[] = [];
  /** Replaces the reply to one chunk read, by file id and index. */
  chunkOverride: ((fileId: string, index: number) => unknown) | null = null;
  /** The error every `next` fails with, when set. */
  queueFailure: string | null = null;

  constructor(userId: string) {
    this.userId = userId;
  }

  ids(): string[] {
    return this.captures.map(idOf);
  }

  addRaw(manifest: unknown, files: ReadonlyMap<string, Uint8Array> = new Map(), unreadable = false): void {
    this.captures.push({ manifest, files, unreadable });
  }

  addText(fields: { title?: string; text: string; kind?: 'quick-note'; capturedAt?: string }): string {
    const id = randomUUID();
    this.addRaw({ version: 1, id, userId: this.userId, title: fields.title ?? '', ...fields });
    return id;
  }

  addFiles(
    files: readonly StoredFile[],
    fields: { title?: string; text?: string } = {},
  ): { id: string; entries: CaptureFileEntry[] } {
    const id = randomUUID();
    const stored = new Map<string, Uint8Array>();
    const entries = files.map((file) => {
      const entry: CaptureFileEntry = {
        fileId: randomUUID(),
        thumbnailId: randomUUID(),
        name: file.name,
        mimeType: file.mimeType,
        size: file.bytes.length,
      };
      stored.set(entry.fileId, file.bytes);
      return entry;
    });
    this.addRaw(
      { version: 2, id, userId: this.userId, title: fields.title ?? '', text: fields.text ?? '', files: entries },
      stored,
    );
    return { id, entries };
  }

  addRich(fields: {
    html?: string;
    text?: string;
    title?: string;
    images?: readonly StoredFile[];
    capturedAt?: string;
  }): string {
    const id = randomUUID();
    const stored = new Map<string, Uint8Array>();
    const images = (fields.images ?? []).map((file) => {
      const entry: CaptureFileEntry = {
        fileId: randomUUID(),
        thumbnailId: randomUUID(),
        name: file.name,
        mimeType: file.mimeType,
        size: file.bytes.length,
      };
      stored.set(entry.fileId, file.bytes);
      return entry;
    });
    const manifest: Record<string, unknown> = {
      version: 3,
      id,
      userId: this.userId,
      title: fields.title ?? '',
      text: fields.text ?? '',
      images,
      capturedAt: fields.capturedAt ?? '2025-03-05T14:07:00Z',
    };
    if (fields.html !== undefined) manifest['html'] = fields.html;
    this.addRaw(manifest, stored);
    return id;
  }

  addUnreadable(): string {
    const id = randomUUID();
    this.addRaw({ id }, new Map(), true);
    return id;
  }

  async prepare({ userId }: { userId: string }): Promise<unknown> {
    this.calls.push(`prepare ${userId}`);
    return null;
  }

  async next({ userId, after }: { userId: string; after?: string }): Promise<unknown> {
    this.calls.push(after === undefined ? 'next' : `next after ${after}`);
    if (this.queueFailure !== null) throw this.queueFailure;
    if (userId !== this.userId) throw 'CAPTURE_ACCOUNT_MISMATCH';
    const found = after === undefined ? -1 : this.captures.findIndex((capture) => idOf(capture) === after);
    const capture = this.captures[found + 1];
    if (capture === undefined) return { capture: null };
    if (capture.unreadable) throw `CAPTURE_UNREADABLE: ${idOf(capture)}`;
    return { capture: structuredClone(capture.manifest) as CaptureManifest };
  }

  async readChunk(args: { userId: string; captureId: string; fileId: string; index: number }): Promise<unknown> {
    const override = this.chunkOverride?.(args.fileId, args.index);
    if (override !== undefined) return override;
    const capture = this.captures.find((entry) => idOf(entry) === args.captureId);
    const bytes = capture?.files.get(args.fileId);
    if (bytes === undefined) throw 'CAPTURE_UNREADABLE';
    const start = args.index * CHUNK_BYTES;
    const end = Math.min(bytes.length, start + CHUNK_BYTES);
    return { base64: base64(bytes.subarray(start, end)), final: end === bytes.length };
  }

  async acknowledge({ id }: { userId: string; id: string }): Promise<unknown> {
    this.calls.push(`acknowledge ${id}`);
    this.captures = this.captures.filter((capture) => idOf(capture) !== id);
    return null;
  }

  async clear(): Promise<unknown> {
    this.captures = [];
    return null;
  }
}
