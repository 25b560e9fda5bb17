// The offline copies of a node's attachments: the list as the service last gave it, and the bytes of files the
// user opened. Cache writes are best effort: a failed write only means the file is downloaded again later.
import type { AttachmentMetadata, AttachmentRecord } from '../../client';
import type { AttachmentMetadata as CachedListEntry, CachedAttachment, CachedAttachmentInput } from '../../offline';

/** What the attachment screens use of the offline repository. */
export interface AttachmentCache {
  listCachedAttachments(nodeId: string): Promise<CachedAttachment[]>;
  getCachedAttachment(nodeId: string, attachmentId: string): Promise<CachedAttachment | null>;
  putCachedAttachment(record: CachedAttachmentInput): Promise<void>;
  replaceCachedAttachmentMetadata(nodeId: string, records: readonly CachedListEntry[]): Promise<void>;
  deleteCachedAttachment(attachmentId: string): Promise<void>;
}

/** An attachment as the service lists it, with its decrypted name, type and size. */
export interface ListedAttachment {
  readonly record: AttachmentRecord;
  readonly metadata: AttachmentMetadata;
}

/** The saved bytes of an attachment, typed with the saved type; null when nothing is saved or reading fails. */
export async function getSavedAttachmentBlob(
  cache: AttachmentCache,
  nodeId: string,
  attachmentId: string,
): Promise<Blob | null> {
  try {
    const entry = await cache.getCachedAttachment(nodeId, attachmentId);
    if (entry === null || !entry.hasBytes || entry.bytes === undefined) return null;
    // Bytes read from the host lie over a plain ArrayBuffer; the DOM's typing takes only such views as Blob parts.
    return new Blob([entry.bytes as Uint8Array<ArrayBuffer>], { type: entry.mimeType });
  } catch {
    return null;
  }
}

export async function saveAttachmentToCache(
  cache: AttachmentCache,
  nodeId: string,
  attachment: {
    readonly attachmentId: string;
    readonly filename: string;
    readonly mimeType: string;
    readonly size: number;
  },
  blob: Blob,
): Promise<void> {
  try {
    const now = new Date().toISOString();
    await cache.putCachedAttachment({
      attachmentId: attachment.attachmentId,
      nodeId,
      filename: attachment.filename,
      mimeType: blob.type !== '' ? blob.type : attachment.mimeType,
      size: attachment.size,
      bytes: new Uint8Array(await blob.arrayBuffer()),
      cachedAt: now,
      lastAccessedAt: now,
    });
  } catch {
    // Best effort: the file is downloaded again next time.
  }
}

/** Makes the node's cached list match the service's; the repository keeps bytes it already has. */
export async function syncCachedAttachmentList(
  cache: AttachmentCache,
  nodeId: string,
  listed: readonly ListedAttachment[],
): Promise<void> {
  const now = new Date().toISOString();
  try {
    await cache.replaceCachedAttachmentMetadata(
      nodeId,
      listed.map(({ record, metadata }) => ({
        attachmentId: record.attachmentId,
        filename: metadata.filename,
        mimeType: metadata.mimeType,
        size: metadata.size,
        hasBytes: false,
        byteCount: 0,
        cachedAt: now,
        lastAccessedAt: now,
      })),
    );
  } catch {
    // Best effort: the list is refreshed the next time it loads.
  }
}

/** The text of a failure: its message (bridge refusals arrive as plain texts), or null when it has none. */
export function failureText(error: unknown): string | null {
  if (error instanceof Error && error.message !== '') return error.message;
  if (typeof error === 'string' && error !== '') return error;
  return null;
}

/** A key for an upload line: the file's name and size, the time and a random number. */
export function uploadKey(file: File): string {
  return [file.name, file.size, Date.now(), Math.random()].join('-');
}
