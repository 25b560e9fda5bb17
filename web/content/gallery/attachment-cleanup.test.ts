import { beforeEach, describe, expect, it } from 'vitest';

import { QuillmarkAPIError } from '../../client';
import {
  ATTACHMENT_CLEANUP_KEY,
  type CleanupClient,
  queueAttachmentCleanup,
  readCleanupEntries,
  runAttachmentCleanup,
} from './attachment-cleanup';

const NODE = 'node-1';

function refusal(status: number) {
  return new QuillmarkAPIError(`status ${status}`, 'test', status);
}

interface FakeService extends CleanupClient {
  deleted: string[];
  retrieves: number;
}

/** A service whose gallery refers to `referenced`; deletes answer by attachment id. */
function fakeService(options: {
  referenced?: string[];
  retrieveError?: Error;
  deleteErrors?: Record<string, Error>;
  gate?: Promise<void>;
}): FakeService {
  const service: FakeService = {
    deleted: [],
    retrieves: 0,
    nodes: {
      async retrieve() {
        service.retrieves += 1;
        await options.gate;
        if (options.retrieveError) throw options.retrieveError;
        return {
          content: { items: (options.referenced ?? []).map((attachmentId) => ({ attachmentId, uploadedAt: '' })) },
        };
      },
    },
    attachments: {
      async deleteAttachment(_nodeId, attachmentId) {
        const error = options.deleteErrors?.[attachmentId];
        if (error) throw error;
        service.deleted.push(attachmentId);
      },
    },
  };
  return service;
}

beforeEach(() => localStorage.clear());

describe('the pending clean-up list', () => {
  it('is read leniently and written without duplicates', () => {
    localStorage.setItem(ATTACHMENT_CLEANUP_KEY, '{broken');
    expect(readCleanupEntries()).toEqual([]);
    localStorage.setItem(
      ATTACHMENT_CLEANUP_KEY,
      JSON.stringify([
        { nodeId: NODE, attachmentId: 'a' },
        { nodeId: 1, attachmentId: 'b' },
        null,
        'x',
        { nodeId: NODE },
      ]),
    );
    expect(readCleanupEntries()).toEqual([{ nodeId: NODE, attachmentId: 'a' }]);
    queueAttachmentCleanup('other-node', ['a', '', undefined, 'c', 'c']);
    expect(readCleanupEntries()).toEqual([
      { nodeId: NODE, attachmentId: 'a' },
      { nodeId: 'other-node', attachmentId: 'c' },
    ]);
  });
});

describe('runAttachmentCleanup', () => {
  it('deletes what the gallery no longer refers to and settles what it refers to again', async () => {
    queueAttachmentCleanup(NODE, ['gone', 'back', 'thumb']);
    queueAttachmentCleanup('other-node', ['elsewhere']);
    const service = fakeService({ referenced: ['back'] });
    const progress: string[] = [];
    expect(
      await runAttachmentCleanup(service, NODE, { onSettled: (done, total) => progress.push(`${done}/${total}`) }),
    ).toEqual({ failed: 0 });
    expect(service.deleted).toEqual(['gone', 'thumb']);
    expect(progress).toEqual(['1/3', '2/3', '3/3']);
    expect(readCleanupEntries()).toEqual([{ nodeId: 'other-node', attachmentId: 'elsewhere' }]);
  });

  it.each([
    ['403', refusal(403), 0, []],
    ['404', refusal(404), 0, []],
    ['500', refusal(500), 2, ['a', 'b']],
    ['a broken connection', new Error('offline'), 2, ['a', 'b']],
  ])('a gallery fetch failing with %s gives %s failed and keeps %j', async (_name, error, failed, kept) => {
    queueAttachmentCleanup(NODE, ['a', 'b']);
    const service = fakeService({ retrieveError: error });
    expect(await runAttachmentCleanup(service, NODE)).toEqual({ failed });
    expect(service.deleted).toEqual([]);
    expect(readCleanupEntries().map((entry) => entry.attachmentId)).toEqual(kept);
  });

  it('settles deletions answered 403 or 404 and keeps those that failed otherwise', async () => {
    queueAttachmentCleanup(NODE, ['ok', 'forbidden', 'missing', 'broken']);
    const service = fakeService({
      deleteErrors: { forbidden: refusal(403), missing: refusal(404), broken: refusal(500) },
    });
    expect(await runAttachmentCleanup(service, NODE, { concurrency: 3 })).toEqual({ failed: 1 });
    expect(readCleanupEntries()).toEqual([{ nodeId: NODE, attachmentId: 'broken' }]);
  });

  it('runs one clean-up per node at a time', async () => {
    queueAttachmentCleanup(NODE, ['a']);
    let open!: () => void;
    const service = fakeService({ gate: new Promise<void>((resolve) => (open = resolve)) });
    const first = runAttachmentCleanup(service, NODE);
    const second = runAttachmentCleanup(service, NODE);
    await Promise.resolve();
    await Promise.resolve();
    expect(service.retrieves).toBe(1);
    open();
    await Promise.all([first, second]);
    // The second run found the list empty and asked nothing.
    expect(service.retrieves).toBe(1);
    expect(service.deleted).toEqual(['a']);
  });

  it('leaves the entries of a node with unsent local changes for a later run', async () => {
    // The removal of the item is still in the outbox: the service's gallery still lists the attachment, and a run
    // now would settle the entry as "referenced" and never delete the file.
    queueAttachmentCleanup(NODE, ['removed']);
    const service = fakeService({ referenced: ['removed'] });
    let pending = true;
    const hasPendingChanges = async () => pending;
    expect(await runAttachmentCleanup(service, NODE, { hasPendingChanges })).toEqual({ failed: 0 });
    expect(service.retrieves).toBe(0);
    expect(readCleanupEntries()).toEqual([{ nodeId: NODE, attachmentId: 'removed' }]);

    pending = false;
    const synced = fakeService({ referenced: [] });
    await runAttachmentCleanup(synced, NODE, { hasPendingChanges });
    expect(synced.deleted).toEqual(['removed']);
    expect(readCleanupEntries()).toEqual([]);
  });
});
