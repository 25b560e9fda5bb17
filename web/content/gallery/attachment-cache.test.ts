import { describe, expect, it } from 'vitest';

import type { AttachmentRecord } from '../../client';
import { useNoteVault } from '../testing';
import { getSavedAttachmentBlob, saveAttachmentToCache, syncCachedAttachmentList } from './attachment-cache';

const vault = useNoteVault();

function listed(attachmentId: string, filename: string, mimeType = 'image/png') {
  return {
    record: { attachmentId, nodeId: 'n', encryptionVersion: 1, chunkSize: null } as AttachmentRecord,
    metadata: { filename, mimeType, size: 3 },
  };
}

describe('the attachment cache helpers on a real vault', () => {
  it('keep saved bytes through a list refresh and drop files no longer listed', async () => {
    const note = await vault.createNote('Files', { type: 'rich_text' });
    const [a, b] = ['0b7a3c1e-0000-4000-8000-000000000001', '0b7a3c1e-0000-4000-8000-000000000002'];
    await saveAttachmentToCache(
      vault.repository,
      note.id,
      { attachmentId: a, filename: 'a.png', mimeType: 'image/png', size: 3 },
      new Blob([new Uint8Array([1, 2, 3])]),
    );
    const saved = await getSavedAttachmentBlob(vault.repository, note.id, a);
    expect(saved?.type).toBe('image/png');
    expect([...new Uint8Array(await saved!.arrayBuffer())]).toEqual([1, 2, 3]);

    await syncCachedAttachmentList(vault.repository, note.id, [
      listed(a, 'renamed.png'),
      listed(b, 'b.txt', 'text/plain'),
    ]);
    const entries = await vault.repository.listCachedAttachments(note.id);
    expect(entries.map((entry) => [entry.attachmentId, entry.filename, entry.hasBytes]).sort()).toEqual([
      [a, 'renamed.png', true],
      [b, 'b.txt', false],
    ]);
    expect(await getSavedAttachmentBlob(vault.repository, note.id, b)).toBeNull();

    await syncCachedAttachmentList(vault.repository, note.id, [listed(b, 'b.txt')]);
    expect(await getSavedAttachmentBlob(vault.repository, note.id, a)).toBeNull();
  });

  it('read a failing lookup as nothing saved', async () => {
    const failing = { getCachedAttachment: () => Promise.reject(new Error('locked')) } as never;
    expect(await getSavedAttachmentBlob(failing, 'n', 'a')).toBeNull();
  });
});
