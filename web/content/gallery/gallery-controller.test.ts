// The gallery's changes, uploads and deletions with a scripted service and media preparation.
import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { AttachmentRecord } from '../../client';
import type { GalleryItem } from '../formats/node-formats';
import { readCleanupEntries } from './attachment-cleanup';
import {
  createGalleryController,
  type GalleryClient,
  type GalleryMedia,
  type GalleryRepository,
  moveBefore,
} from './gallery-controller';

const NODE = 'gallery-1';

function item(id: string, extra: Partial<GalleryItem> = {}): GalleryItem {
  return { attachmentId: id, uploadedAt: '2026-01-01T00:00:00.000Z', ...extra };
}

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function record(id: string): AttachmentRecord {
  return { attachmentId: id, nodeId: NODE, encryptionVersion: 1, chunkSize: null, createdAt: '2026-01-01' };
}

/** A repository whose saves can be scripted to fail; it records every content saved. */
function fakeRepository(failSaves: (content: { items: GalleryItem[] }) => Error | null = () => null) {
  const saved: { items: GalleryItem[]; sortBy?: string }[] = [];
  const repository: GalleryRepository = {
    getGalleryThumbnails: async () => [],
    putGalleryThumbnail: vi.fn(async () => undefined),
    deleteGalleryThumbnail: vi.fn(async () => undefined),
    update: vi.fn(async (_node: string, patch: { content: unknown }) => {
      const content = patch.content as { items: GalleryItem[] };
      const error = failSaves(content);
      if (error) throw error;
      saved.push(content);
    }),
    ensureRemoteNode: async () => undefined,
    listOutbox: async () => [],
    listCachedAttachments: async () => [],
    getCachedAttachment: async () => null,
    putCachedAttachment: vi.fn(async () => undefined),
    replaceCachedAttachmentMetadata: async () => undefined,
    deleteCachedAttachment: vi.fn(async () => undefined),
  };
  return { repository, saved };
}

function fakeClient(upload: (name: string) => Promise<AttachmentRecord>): GalleryClient {
  return {
    nodes: { retrieve: async () => ({ content: { items: [] } }) },
    attachments: {
      listAttachments: async () => [],
      decryptAttachmentMetadataAsync: async () => ({ filename: 'x', mimeType: 'image/jpeg', size: 1 }),
      uploadAttachment: vi.fn(async (_node, file, onProgress) => {
        onProgress?.(100);
        return upload(file.name);
      }),
      downloadAttachmentWithRecord: async () => new Blob(),
      getStreamingPlaybackInfo: async () => null,
      updateAttachmentFilename: async (_n, id) => record(id),
      deleteAttachment: vi.fn(async () => undefined),
    },
  };
}

const media = (overrides: Partial<GalleryMedia> = {}): GalleryMedia => ({
  isVideoFile: (file) => file.type.startsWith('video/'),
  fixVideoFileType: (file) => file,
  prepareVideoFile: async (file) => file,
  createVideoPoster: async () => new Blob(['poster'], { type: 'image/jpeg' }),
  createImageThumbnail: async () => new Blob(['thumb'], { type: 'image/jpeg' }),
  ...overrides,
});

function controllerWith(options: {
  items?: GalleryItem[];
  repository: GalleryRepository;
  client?: GalleryClient | null;
  media?: GalleryMedia;
}) {
  let next = 0;
  return createGalleryController({
    nodeId: NODE,
    content: { items: options.items ?? [], viewMode: 'grid', sortBy: 'date', sortDirection: 'asc' },
    client: () => options.client ?? null,
    repository: options.repository,
    signedIn: () => true,
    mayChange: () => true,
    media: options.media ?? media(),
    saveFile: () => undefined,
    translate: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
    createObjectUrl: () => `blob:${(next += 1)}`,
    revokeObjectUrl: () => undefined,
  });
}

const ids = (items: readonly GalleryItem[]) => items.map((entry) => entry.attachmentId);

beforeEach(() => localStorage.clear());

describe('moving a tile before another', () => {
  it.each([
    [['a', 'b', 'c', 'd'], 'a', 'c', ['b', 'a', 'c', 'd']],
    [['a', 'b', 'c', 'd'], 'd', 'b', ['a', 'd', 'b', 'c']],
    [['a', 'b', 'c'], 'a', 'gone', ['b', 'c', 'a']],
  ])('%j moving %s before %s gives %j', (order, moved, target, expected) => {
    expect(
      ids(
        moveBefore(
          order.map((id) => item(id)),
          moved,
          target,
        ),
      ),
    ).toEqual(expected);
  });
});

describe('saving changes one after another', () => {
  it('goes on after a failed step, from the items as last saved', async () => {
    let failNext = true;
    const { repository, saved } = fakeRepository(() => {
      if (!failNext) return null;
      failNext = false;
      return new Error('disk full');
    });
    const gallery = controllerWith({ items: ['a', 'b', 'c'].map((id) => item(id)), repository });
    const first = gallery.reorder('c', 'a');
    const second = gallery.reorder('b', 'a');
    await Promise.all([first, second]);
    // The first move failed and was not saved; the second started from a, b, c.
    expect(saved.map((content) => ids(content.items))).toEqual([['b', 'a', 'c']]);
    expect(saved[0]?.sortBy).toBe('manual');
    expect(ids(gallery.store.getSnapshot().items)).toEqual(['b', 'a', 'c']);
  });

  it('shows the items as last saved again when a reorder fails', async () => {
    const { repository } = fakeRepository(() => new Error('refused'));
    const gallery = controllerWith({ items: ['a', 'b'].map((id) => item(id)), repository });
    const moving = gallery.reorder('b', 'a');
    expect(ids(gallery.store.getSnapshot().items)).toEqual(['b', 'a']);
    await moving;
    expect(ids(gallery.store.getSnapshot().items)).toEqual(['a', 'b']);
  });

  it('appends a tile dropped on one deleted meanwhile, and a drop on itself saves nothing', async () => {
    const { repository, saved } = fakeRepository();
    const gallery = controllerWith({ items: ['a', 'b', 'c'].map((id) => item(id)), repository });
    gallery.askDelete('c');
    const deleting = gallery.confirmDelete();
    const moving = gallery.reorder('a', 'c');
    await Promise.all([deleting, moving, gallery.reorder('b', 'b')]);
    expect(saved.map((content) => ids(content.items))).toEqual([
      ['a', 'b'],
      ['b', 'a'],
    ]);
  });
});

describe('deleting an item', () => {
  it('queues the item and its preview for clean-up and drops their cached copies', async () => {
    const { repository } = fakeRepository();
    const client = fakeClient(async (name) => record(name));
    const gallery = controllerWith({
      items: [item('a', { thumbnailAttachmentId: 'ta' }), item('b')],
      repository,
      client,
    });
    gallery.askDelete('a');
    await gallery.confirmDelete();
    expect(ids(gallery.store.getSnapshot().items)).toEqual(['b']);
    expect(gallery.store.getSnapshot().confirming).toBeNull();
    expect(repository.deleteGalleryThumbnail).toHaveBeenCalledWith('ta');
    expect(repository.deleteCachedAttachment).toHaveBeenCalledWith('a');
    // The service's gallery no longer lists them, so the clean-up deletes both.
    await vi.waitFor(() => expect(client.attachments.deleteAttachment).toHaveBeenCalledTimes(2));
  });

  it('keeps the confirmation with the error and queues nothing when the save fails', async () => {
    const { repository } = fakeRepository(() => new Error('The vault is locked'));
    const gallery = controllerWith({ items: [item('a')], repository });
    gallery.askDelete('a');
    await gallery.confirmDelete();
    expect(gallery.store.getSnapshot()).toMatchObject({
      confirming: 'a',
      deleteError: 'The vault is locked',
      deleting: false,
    });
    expect(readCleanupEntries()).toEqual([]);
  });
});

describe('uploads', () => {
  const photo = (name: string) => new File(['x'], name, { type: 'image/jpeg' });

  it('run two at a time and start the rest as places free up', async () => {
    const { repository, saved } = fakeRepository();
    const answers = new Map<string, ReturnType<typeof deferred<AttachmentRecord>>>();
    const client = fakeClient((name) => {
      const answer = deferred<AttachmentRecord>();
      answers.set(name, answer);
      return answer.promise;
    });
    const gallery = controllerWith({ repository, client });
    gallery.upload([photo('1.jpg'), photo('2.jpg'), photo('3.jpg')]);
    await vi.waitFor(() => expect([...answers.keys()]).toEqual(['1.jpg', '2.jpg']));
    answers.get('1.jpg')!.resolve(record('one'));
    await vi.waitFor(() => expect(answers.has('thumb-one.jpg')).toBe(true));
    answers.get('thumb-one.jpg')!.resolve(record('thumb-one'));
    await vi.waitFor(() => expect(answers.has('3.jpg')).toBe(true));
    answers.get('2.jpg')!.resolve(record('two'));
    answers.get('3.jpg')!.resolve(record('three'));
    await vi.waitFor(() => expect(answers.has('thumb-three.jpg')).toBe(true));
    answers.get('thumb-two.jpg')!.reject(new Error('preview refused'));
    answers.get('thumb-three.jpg')!.resolve(record('thumb-three'));
    await vi.waitFor(() => expect(gallery.store.getSnapshot().uploads).toEqual([]));
    await gallery.settled();
    const items = saved.at(-1)!.items;
    expect(items.map((entry) => [entry.attachmentId, entry.thumbnailAttachmentId])).toEqual([
      ['one', 'thumb-one'],
      // A failed preview upload leaves the item without one.
      ['two', undefined],
      ['three', 'thumb-three'],
    ]);
    expect(repository.putCachedAttachment).toHaveBeenCalledTimes(3);
  });

  it('goes on without a preview when a video poster fails, and fails when a thumbnail fails', async () => {
    const { repository, saved } = fakeRepository();
    const client = fakeClient(async (name) => record(`id-${name}`));
    const gallery = controllerWith({
      repository,
      client,
      media: media({
        createVideoPoster: () => Promise.reject(new Error('no frame')),
        createImageThumbnail: () => Promise.reject(new Error('Could not read this picture')),
      }),
    });
    gallery.upload([new File(['v'], 'clip.webm', { type: 'video/webm' }), photo('broken.jpg')]);
    await vi.waitFor(() =>
      expect(gallery.store.getSnapshot().uploads.map((tile) => tile.error)).toEqual(['Could not read this picture']),
    );
    await gallery.settled();
    expect(saved.at(-1)!.items).toEqual([expect.objectContaining({ attachmentId: 'id-clip.webm' })]);
    expect(saved.at(-1)!.items[0]!.thumbnailAttachmentId).toBeUndefined();
    // Video bytes never go into the attachment cache.
    expect(repository.putCachedAttachment).not.toHaveBeenCalled();
    gallery.discardUpload(gallery.store.getSnapshot().uploads[0]!.key);
    expect(gallery.store.getSnapshot().uploads).toEqual([]);
  });

  it('keeps an uploaded item whose save failed for Retry, and Discard queues its clean-up', async () => {
    let refuse = true;
    const { repository, saved } = fakeRepository(() => (refuse ? new Error('offline store busy') : null));
    const client = fakeClient(async (name) => record(name.replace('.jpg', '')));
    const gallery = controllerWith({ repository, client });
    gallery.upload([photo('a.jpg'), photo('b.jpg')]);
    await vi.waitFor(() =>
      expect(gallery.store.getSnapshot().uploads.filter((tile) => tile.error !== null)).toHaveLength(2),
    );
    const [first, second] = gallery.store.getSnapshot().uploads;
    expect(first!.error).toBe('gallery.uploadedNotSaved {"message":"offline store busy"}');
    expect(first!.item).toMatchObject({ attachmentId: 'a', thumbnailAttachmentId: 'thumb-a' });

    refuse = false;
    await gallery.retryUpload(first!.key);
    expect(saved.at(-1)!.items.map((entry) => entry.attachmentId)).toEqual(['a']);
    gallery.discardUpload(second!.key);
    expect(gallery.store.getSnapshot().uploads).toEqual([]);
    expect(readCleanupEntries().map((entry) => entry.attachmentId)).toEqual(['b', 'thumb-b']);
  });
});

describe('durations learnt while playing', () => {
  it('are stored once for an item without a valid one', async () => {
    const { repository, saved } = fakeRepository();
    const gallery = controllerWith({ items: [item('v'), item('w', { durationSeconds: 12 })], repository });
    gallery.learnDuration('v', 42.5);
    gallery.learnDuration('v', 42.5);
    gallery.learnDuration('w', 13);
    await gallery.settled();
    expect(saved).toHaveLength(1);
    expect(saved[0]!.items.map((entry) => entry.durationSeconds)).toEqual([42.5, 12]);
    expect(gallery.store.getSnapshot().durations.get('w')).toBe(13);
  });
});

describe('a gallery created on this computer', () => {
  it('lists no attachments from the service while its create waits in the outbox, then lists them once synced', async () => {
    const { repository } = fakeRepository();
    const outbox: { nodeId: string; opType: string }[] = [{ nodeId: NODE, opType: 'create' }];
    repository.listOutbox = async () => outbox;
    const client = fakeClient(async (name) => record(name));
    // The service answers as it does for a node it has not been sent yet.
    const listAttachments = vi.fn(async (): Promise<AttachmentRecord[]> => {
      if (outbox.length > 0) throw new Error('Node not found');
      return [record('one')];
    });
    client.attachments.listAttachments = listAttachments;
    const waiting = controllerWith({ repository, client });
    await waiting.start();
    expect(waiting.store.getSnapshot().listError).toBeNull();
    expect(waiting.store.getSnapshot().records).toEqual(new Map());
    expect(listAttachments).not.toHaveBeenCalled();

    outbox.length = 0;
    const synced = controllerWith({ repository, client });
    await synced.start();
    expect(synced.store.getSnapshot().listError).toBeNull();
    expect([...(synced.store.getSnapshot().records?.keys() ?? [])]).toEqual(['one']);
  });

  it('still shows a failure to list a gallery the service should know', async () => {
    const { repository } = fakeRepository();
    repository.listOutbox = async () => [{ nodeId: NODE, opType: 'update' }];
    const client = fakeClient(async (name) => record(name));
    client.attachments.listAttachments = async () => {
      throw new Error('Node not found');
    };
    const gallery = controllerWith({ repository, client });
    await gallery.start();
    expect(gallery.store.getSnapshot().listError).toBe('Node not found');
  });
});
