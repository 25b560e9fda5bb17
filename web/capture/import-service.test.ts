// @vitest-environment node
// Captures into Inbox notes on a real encrypted vault, through the offline repository, up to the stand-in
// service: the notes arrive encrypted with their attachments, and a run cut short by the network finishes later.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { AttachmentRecord } from '../client';
import { type StandIn, startStandIn } from '../client/testing';
import { defaultRuntime, type NativeVault, OfflineRepository, SyncEngine, type VaultStore } from '../offline';
import { type HarnessVault, newAccount, openVaultStore, startVaultHarness, type SyncAccount } from '../offline/testing';
import { type CaptureUploader, IMPORTED_RECEIPT, importCaptures, STARTED_RECEIPT } from './import';
import { FakeCaptureQueue } from './testing';
import { clientUploader } from './uploader';

let harness: HarnessVault;
let standIn: StandIn;
beforeAll(async () => {
  [harness, standIn] = await Promise.all([startVaultHarness(), startStandIn()]);
});
afterAll(async () => {
  await Promise.all([harness?.stop(), standIn?.stop()]);
});

let vault: NativeVault;
let store: VaultStore;
let account: SyncAccount;
let repository: OfflineRepository;
let queue: FakeCaptureQueue;
beforeEach(async () => {
  ({ store, vault } = await openVaultStore(harness));
  account = await newAccount(standIn);
  await store.setMeta({ userId: account.userId });
  standIn.service.faults.clear();
  repository = new OfflineRepository(
    store,
    account.client,
    new SyncEngine(store, account.client, defaultRuntime),
    defaultRuntime,
  );
  queue = new FakeCaptureQueue(account.userId);
});
afterEach(async () => {
  await vault.discard();
});

// Node has no canvas to draw previews: a fixed JPEG stands in for the thumbnail, everything else is the real uploader.
function uploader(): CaptureUploader {
  const real = clientUploader(account.client, () => true);
  return {
    ...real,
    prepareFile: async (file) => file,
    createThumbnail: async () => new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xd9])], { type: 'image/jpeg' }),
  };
}

function photo(name: string, size: number) {
  return { name, mimeType: 'image/jpeg', bytes: new Uint8Array(size).map((_, i) => (i * 31) & 0xff) };
}

async function serviceAttachments(nodeId: string): Promise<string[]> {
  const records: AttachmentRecord[] = await account.client.attachments.listAttachments(nodeId);
  return records.map((record) => record.attachmentId).sort();
}

// Each test signs an account up and sends real uploads: seconds, and far more on a busy machine.
const SERVICE_TEST_MS = 60_000;

describe('capture import against the stand-in', () => {
  it(
    'imports a quick note offline, and the sync brings the Inbox and the note to the service',
    async () => {
      const id = queue.addText({ text: 'Buy milk\nand bread', kind: 'quick-note', capturedAt: '2025-03-05T14:07:00Z' });
      const result = await importCaptures(queue, store, repository, () => true, { locale: 'de-DE', timeZone: 'UTC' });
      expect(result.nodeIds).toEqual([id]);
      expect(await store.hasImportReceipt(IMPORTED_RECEIPT + id)).toBe(true);
      await repository.syncInBackground();
      const note = await account.client.nodes.retrieve(id, true);
      expect(note.label).toBe('Quick note 05.03.25 14:07');
      expect(note.content).toEqual({ text: '<p>Buy milk</p><p>and bread</p>', encrypted: true });
      const inbox = await account.client.nodes.retrieve(note.parentNodeId as string, false);
      expect(inbox).toMatchObject({ label: 'Inbox', metadata: { type: 'folder', purpose: 'incoming-share-inbox' } });
    },
    SERVICE_TEST_MS,
  );

  it(
    'uploads two photos with thumbnails into a gallery, finishing after the connection was lost',
    async () => {
      const { id, entries } = queue.addFiles([photo('one.jpg', 5000), photo('two.jpg', 1_500_000)]);
      // The second photo's upload never gets an answer.
      standIn.service.faults.arm({
        method: 'POST',
        route: '/nodes/:id/attachments/upload',
        skip: 2,
        moment: 'before',
        action: { kind: 'drop' },
      });
      const first = await importCaptures(queue, store, repository, () => true, { uploader: uploader() });
      expect(first).toMatchObject({ imported: 0, waiting: 1 });
      expect(await store.hasImportReceipt(STARTED_RECEIPT + id)).toBe(true);
      expect(queue.ids()).toEqual([id]);
      const [one, two] = entries;
      expect(await serviceAttachments(id)).toEqual([one!.fileId, one!.thumbnailId].sort());

      const second = await importCaptures(queue, store, repository, () => true, { uploader: uploader() });
      expect(second).toMatchObject({ imported: 1, waiting: 0, nodeIds: [id] });
      expect(queue.ids()).toEqual([]);
      expect(await serviceAttachments(id)).toEqual(
        [one!.fileId, one!.thumbnailId, two!.fileId, two!.thumbnailId].sort(),
      );
      const downloaded = await account.client.attachments.downloadAttachment(id, two!.fileId);
      expect(downloaded.size).toBe(1_500_000);

      await repository.syncInBackground();
      const gallery = await account.client.nodes.retrieve(id, true);
      expect(gallery.label).toBe('2 shared photos and videos');
      expect((gallery.content as { items: unknown[] }).items).toMatchObject([
        { attachmentId: one!.fileId, thumbnailAttachmentId: one!.thumbnailId },
        { attachmentId: two!.fileId, thumbnailAttachmentId: two!.thumbnailId },
      ]);
    },
    SERVICE_TEST_MS,
  );

  it(
    'counts an upload over the account limit as limited and keeps the capture',
    async () => {
      const { id } = queue.addFiles([{ name: 'report.pdf', mimeType: 'application/pdf', bytes: new Uint8Array(2048) }]);
      standIn.service.faults.arm({
        method: 'POST',
        route: '/nodes/:id/attachments/upload',
        moment: 'before',
        action: { kind: 'answer', status: 413, code: 'QUOTA_EXCEEDED', message: 'Storage limit reached' },
      });
      const result = await importCaptures(queue, store, repository, () => true, { uploader: uploader() });
      expect(result).toMatchObject({ imported: 0, limited: 1 });
      expect(queue.ids()).toEqual([id]);
      expect((await importCaptures(queue, store, repository, () => true, { uploader: uploader() })).nodeIds).toEqual([
        id,
      ]);
      expect(await serviceAttachments(id)).toHaveLength(1);
    },
    SERVICE_TEST_MS,
  );
});
