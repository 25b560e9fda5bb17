// Sealed attachment bytes on disk, one file per attachment named by its validated id. A file is written to a
// temporary sibling, synced and renamed into place before its record enters the state, and removed only once
// a state write without the record has completed, so after a crash a record never names a missing file; files
// no record names (a crash between the two steps) are swept at the next start.

import { mkdir, readdir, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { writeFileAtomic, type StateWriter } from './persistence.js';

// Attachment ids reach the file system only in this form (lower-case 8-4-4-4-12 hex).
const blobNamePattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export interface BlobStore {
  /** The file that holds an attachment's sealed bytes. */
  pathOf(attachmentId: string): string;
  /** Claims an id for one upload while its bytes are written; false when another upload holds it. */
  reserve(attachmentId: string): boolean;
  release(attachmentId: string): void;
  write(attachmentId: string, bytes: Uint8Array): Promise<void>;
  /** Removes the files once the state that no longer names them is written. */
  discard(attachmentIds: readonly string[]): void;
}

function checkedName(attachmentId: string): string {
  // The handlers pass validated ids only; anything else here is a fault of this service.
  if (!blobNamePattern.test(attachmentId)) throw new Error(`not an attachment id: ${JSON.stringify(attachmentId)}`);
  return attachmentId;
}

export async function createBlobStore(
  directory: string,
  writer: StateWriter,
  knownIds: ReadonlySet<string>,
): Promise<BlobStore> {
  await mkdir(directory, { recursive: true, mode: 0o700 });
  for (const name of await readdir(directory)) {
    if (!knownIds.has(name)) await rm(join(directory, name), { force: true });
  }
  const pathOf = (attachmentId: string) => join(directory, checkedName(attachmentId));
  const reserved = new Set<string>();
  return {
    pathOf,
    reserve(attachmentId) {
      if (reserved.has(attachmentId)) return false;
      reserved.add(attachmentId);
      return true;
    },
    release(attachmentId) {
      reserved.delete(attachmentId);
    },
    write: (attachmentId, bytes) => writeFileAtomic(pathOf(attachmentId), bytes),
    discard(attachmentIds) {
      if (attachmentIds.length === 0) return;
      const paths = attachmentIds.map(pathOf);
      void writer
        .commit()
        .then(() => Promise.all(paths.map((path) => rm(path, { force: true }))))
        // A failed state write still names the files, so they stay; the next start sweeps what no record names.
        .catch(() => undefined);
    },
  };
}
