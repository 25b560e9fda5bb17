// Captures into Inbox notes over a queue in memory that steps through captures as the host does, the in-memory
// vault store and the offline repository's own local writes; the service side is a fake uploader.
import { randomUUID } from 'node:crypto';

import { beforeEach, describe, expect, it } from 'vitest';

import { renderRichClip } from '../content';
import {
  defaultRuntime,
  type LocalNode,
  MemoryVaultStore,
  OfflineRepository,
  type RepositoryClient,
  SyncEngine,
  syncMerges,
  type VaultStore,
} from '../offline';
import { QuillmarkAPIError } from '../client';
import {
  type CaptureUploader,
  ensureInbox,
  IMPORTED_RECEIPT,
  type ImportOptions,
  type ImportRepository,
  importCaptures,
  STARTED_RECEIPT,
} from './import';
import { CHUNK_BYTES, FakeCaptureQueue, type StoredFile } from './testing';

const USER = randomUUID();

function jpeg(name: string, size = 64): StoredFile {
  const bytes = new Uint8Array(size).map((_, i) => (i * 7 + name.length) & 0xff);
  return { name, mimeType: 'image/jpeg', bytes };
}

class FakeUploader implements CaptureUploader {
  connected = true;
  readonly attachments = new Map<string, Map<string, { name: string; type: string; size: number }>>();
  readonly uploads: string[] = [];
  /** Fails the upload with this number (counted from 1) with the error. */
  failAt: { count: number; error: unknown } | null = null;

  online(): boolean {
    return this.connected;
  }

  async listAttachmentIds(nodeId: string): Promise<readonly string[]> {
    if (!this.connected) throw new Error('offline');
    return [...(this.attachments.get(nodeId)?.keys() ?? [])];
  }

  async upload(nodeId: string, file: File, attachmentId: string, onProgress: (percent: number) => void): Promise<void> {
    if (this.failAt !== null && this.uploads.length + 1 >= this.failAt.count) {
      this.connected = false;
      throw this.failAt.error;
    }
    onProgress(50);
    const stored = this.attachments.get(nodeId) ?? new Map();
    stored.set(attachmentId, { name: file.name, type: file.type, size: file.size });
    this.attachments.set(nodeId, stored);
    this.uploads.push(file.name);
    onProgress(100);
  }

  async createThumbnail(file: File, onDuration: (seconds: number) => void): Promise<Blob> {
    if (file.type.startsWith('video/')) onDuration(12.5);
    return new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type: 'image/jpeg' });
  }
}

let store: VaultStore;
let queue: FakeCaptureQueue;
let uploader: FakeUploader;
let repository: ImportRepository;
let remoteFailure: Error | null;

function offlineRepository(vaultStore: VaultStore): OfflineRepository {
  const client = {
    isAuthenticated: () => false,
    getSession: () => null,
    nodes: {},
    attachments: {},
  } as unknown as RepositoryClient;
  return new OfflineRepository(vaultStore, client, new SyncEngine(vaultStore, client, defaultRuntime), defaultRuntime);
}

beforeEach(async () => {
  store = MemoryVaultStore({ merges: syncMerges });
  await store.setMeta({ userId: USER });
  queue = new FakeCaptureQueue(USER);
  uploader = new FakeUploader();
  remoteFailure = null;
  const real = offlineRepository(store);
  repository = {
    create: (input, receipt) => real.create(input, receipt),
    update: (id, patch, receipt) => real.update(id, patch, receipt),
    ensureRemoteNode: async () => {
      if (remoteFailure !== null) throw remoteFailure;
    },
  };
});

function run(options: ImportOptions = {}, active: () => boolean = () => true) {
  return importCaptures(queue, store, repository, active, { uploader, locale: 'en-GB', timeZone: 'UTC', ...options });
}

async function inboxChildren(): Promise<LocalNode[]> {
  const nodes = await store.listNodes();
  const inbox = nodes.find((node) => node.metadata['purpose'] === 'incoming-share-inbox');
  return nodes
    .filter((node) => inbox !== undefined && node.parentNodeId === inbox.nodeId)
    .sort((a, b) => a.position - b.position);
}

function contentOf(node: LocalNode | null | undefined): unknown {
  return node?.contentJson == null ? null : JSON.parse(node.contentJson);
}

describe('text, quick notes and clippings', () => {
  it('makes a quick note a rich-text note labelled with its time in the locale, one paragraph per line', async () => {
    const id = queue.addText({
      text: 'Milk & <eggs>\r\n\r\nbread',
      kind: 'quick-note',
      capturedAt: '2025-03-05T14:07:00Z',
    });
    const result = await run({ locale: 'de-DE' });
    expect(result).toEqual({ imported: 1, waiting: 0, limited: 0, unreadable: 0, nodeIds: [id] });
    const [note] = await inboxChildren();
    expect(note).toMatchObject({
      nodeId: id,
      label: 'Quick note 05.03.25 14:07',
      metadata: { type: 'rich_text', schema: 'qm.richtext.v3' },
    });
    expect(contentOf(note)).toEqual({ text: '<p>Milk &amp; &lt;eggs&gt;</p><p></p><p>bread</p>', encrypted: true });
    expect(queue.ids()).toEqual([]);
    expect(await store.hasImportReceipt(IMPORTED_RECEIPT + id)).toBe(true);
  });

  it.each([
    {
      name: 'a long first line is cut to 100 units',
      fields: { text: `${'x'.repeat(150)}\nsecond` },
      label: 'x'.repeat(100),
    },
    { name: 'the title wins, trimmed', fields: { title: '  Groceries ', text: 'milk' }, label: 'Groceries' },
    { name: 'the first line is taken after trimming', fields: { text: '\n\n  first\nsecond' }, label: 'first' },
    { name: 'a cut never splits a character', fields: { text: `${'x'.repeat(99)}😀tail` }, label: 'x'.repeat(99) },
    {
      name: 'a quick note keeps its title',
      fields: { title: 'Call', text: 'Bob', kind: 'quick-note' as const },
      label: 'Call',
    },
  ])('$name', async ({ fields, label }) => {
    queue.addText(fields);
    await run();
    const [note] = await inboxChildren();
    expect(note?.label).toBe(label);
  });

  it('keeps a plain text capture as plain text, unchanged', async () => {
    queue.addText({ text: ' a\r\nb ' });
    await run();
    const [note] = await inboxChildren();
    expect(note?.metadata).toEqual({ type: 'plain_text', schema: 'qm.plaintext.v1' });
    expect(contentOf(note)).toEqual({ text: ' a\r\nb ' });
  });

  it('renders a clipping with its pictures read back in order, labelled by its first line', async () => {
    const images = [jpeg('a.jpg', 10), jpeg('b.jpg', CHUNK_BYTES + 5)];
    queue.addRich({
      html: '<p onclick="x()">Hi<img src="qm-clip:1"><img src="qm-clip:0"></p>',
      text: ' Hi there\nmore',
      images,
    });
    const seen: number[] = [];
    await run({
      richClip: (clip) =>
        renderRichClip(clip, async (image) => {
          seen.push(image.size);
          return `data:image/jpeg;base64,${image.size}`;
        }),
    });
    const [note] = await inboxChildren();
    expect(note?.label).toBe('Hi there');
    expect(seen).toEqual([CHUNK_BYTES + 5, 10]);
    expect(contentOf(note)).toEqual({
      text: `<p>Hi<img src="data:image/jpeg;base64,${CHUNK_BYTES + 5}"><img src="data:image/jpeg;base64,10"></p>`,
      encrypted: true,
    });
  });

  it('gives a clipping without HTML its text as paragraphs and, without text, the quick-note label', async () => {
    queue.addRich({ text: 'one\ntwo' });
    queue.addRich({ html: '', images: [jpeg('a.jpg')], capturedAt: '2025-03-05T14:07:00Z' });
    await run({ richClip: async () => '' });
    const [first, second] = await inboxChildren();
    expect(contentOf(first)).toEqual({ text: '<p>one</p><p>two</p>', encrypted: true });
    expect(second?.label).toBe('Quick note 05/03/25 14:07');
  });
});

describe('the Inbox', () => {
  it('is made once by two calls at the same time, after the user’s other root nodes', async () => {
    await repository.create({
      label: 'Notes',
      metadata: { type: 'folder', schema: 'qm.folder.v1' },
      parentNodeId: null,
      position: 0,
    });
    const [a, b] = await Promise.all([ensureInbox(store, repository, USER), ensureInbox(store, repository, USER)]);
    expect(a.inbox.nodeId).toBe(b.inbox.nodeId);
    const inboxes = (await store.listNodes()).filter((node) => node.metadata['purpose'] === 'incoming-share-inbox');
    expect(inboxes).toHaveLength(1);
    expect(inboxes[0]).toMatchObject({
      label: 'Inbox',
      parentNodeId: null,
      position: 1,
      metadata: { type: 'folder', schema: 'qm.folder.v1' },
    });
  });

  it.each([
    {
      name: 'an extra-protected one',
      change: {
        metadata: { type: 'folder', schema: 'qm.folder.v1', purpose: 'incoming-share-inbox', extraProtected: true },
      },
    },
    { name: 'one in a folder', change: { parentNodeId: 'elsewhere' } },
    { name: 'one shared with the user', change: { shareId: 'share-1' } },
    { name: 'another user’s', change: { ownerUserId: randomUUID() } },
  ])('is not $name', async ({ change }) => {
    const now = new Date().toISOString();
    const candidate: LocalNode = {
      nodeId: randomUUID(),
      parentNodeId: null,
      ownerUserId: USER,
      label: 'Inbox',
      metadata: { type: 'folder', schema: 'qm.folder.v1', purpose: 'incoming-share-inbox' },
      position: 0,
      contentVersion: 1,
      serverUpdatedAt: now,
      localWriteSeq: 0,
      deletedLocally: false,
      cachedAt: now,
      createdAt: now,
      contentJson: null,
      ...change,
    };
    await store.upsertLocal(candidate);
    const { inbox } = await ensureInbox(store, repository, USER);
    expect(inbox.nodeId).not.toBe(candidate.nodeId);
  });
});

describe('files', () => {
  it('makes two photos a gallery with thumbnails, its items in file order', async () => {
    const { id, entries } = queue.addFiles([jpeg('one.jpg'), jpeg('two.jpg', CHUNK_BYTES * 2 + 1)]);
    const result = await run();
    expect(result.imported).toBe(1);
    const [gallery] = await inboxChildren();
    expect(gallery).toMatchObject({
      nodeId: id,
      label: '2 shared photos and videos',
      metadata: { type: 'gallery', schema: 'qm.gallery.v1' },
    });
    const [first, second] = entries;
    expect(uploader.uploads).toEqual([
      'one.jpg',
      `thumb-${first?.fileId}.jpg`,
      'two.jpg',
      `thumb-${second?.fileId}.jpg`,
    ]);
    expect(uploader.attachments.get(id)?.get(second!.fileId)?.size).toBe(CHUNK_BYTES * 2 + 1);
    const items = (contentOf(gallery) as { items: Record<string, unknown>[] }).items;
    expect(items.map((item) => [item['attachmentId'], item['thumbnailAttachmentId']])).toEqual([
      [first?.fileId, first?.thumbnailId],
      [second?.fileId, second?.thumbnailId],
    ]);
    expect(await store.hasImportReceipt(IMPORTED_RECEIPT + id)).toBe(true);
    expect(queue.ids()).toEqual([]);
  });

  it('makes one PDF a plain note named after it, with the file attached and no thumbnail', async () => {
    const { id, entries } = queue.addFiles([
      { name: 'Invoice.pdf', mimeType: 'application/pdf', bytes: new Uint8Array(300) },
    ]);
    await run();
    const [note] = await inboxChildren();
    expect(note).toMatchObject({ label: 'Invoice.pdf', metadata: { type: 'plain_text', schema: 'qm.plaintext.v1' } });
    expect(contentOf(note)).toEqual({ text: '' });
    expect([...(uploader.attachments.get(id)?.keys() ?? [])]).toEqual([entries[0]?.fileId]);
  });

  it('records a video’s length and labels mixed files as shared files', async () => {
    queue.addFiles([{ name: 'clip.mp4', mimeType: 'video/mp4', bytes: new Uint8Array(40) }]);
    queue.addFiles([jpeg('a.jpg'), { name: 'b.txt', mimeType: 'text/plain', bytes: new Uint8Array(3) }]);
    await run();
    const [video, mixed] = await inboxChildren();
    expect((contentOf(video) as { items: unknown[] }).items[0]).toMatchObject({ durationSeconds: 12.5 });
    expect(mixed?.label).toBe('2 shared files');
    expect(uploader.uploads).not.toContain(expect.stringMatching(/^thumb-.*b/));
  });

  it('waits when the connection goes after the node was made, and the next run uploads only what is missing', async () => {
    const { id, entries } = queue.addFiles([jpeg('one.jpg'), jpeg('two.jpg')]);
    uploader.failAt = { count: 3, error: new TypeError('network down') };
    const first = await run();
    expect(first).toMatchObject({ imported: 0, waiting: 1 });
    expect(queue.ids()).toEqual([id]);
    expect(await store.hasImportReceipt(STARTED_RECEIPT + id)).toBe(true);
    expect(await store.hasImportReceipt(IMPORTED_RECEIPT + id)).toBe(false);
    expect((await inboxChildren()).map((node) => node.nodeId)).toEqual([id]);

    uploader.failAt = null;
    uploader.connected = true;
    const before = uploader.uploads.length;
    const second = await run();
    expect(second).toMatchObject({ imported: 1, waiting: 0, nodeIds: [id] });
    expect(uploader.uploads.slice(before)).toEqual(['two.jpg', `thumb-${entries[1]?.fileId}.jpg`]);
    const [gallery] = await inboxChildren();
    expect((contentOf(gallery) as { items: unknown[] }).items).toHaveLength(2);
    expect(queue.ids()).toEqual([]);
  });

  it('defers files while offline without making a node, and still imports what comes after', async () => {
    uploader.connected = false;
    const files = queue.addFiles([jpeg('one.jpg')]);
    const text = queue.addText({ text: 'after the files' });
    const result = await run();
    expect(result).toMatchObject({ imported: 1, waiting: 1, nodeIds: [text] });
    expect(queue.ids()).toEqual([files.id]);
    expect(await store.getNode(files.id)).toBeNull();
    expect(queue.calls).toContain(`next after ${files.id}`);
  });

  it.each([
    { status: 413, reason: 'limited' },
    { status: 403, reason: 'limited' },
    { status: 500, reason: 'waiting' },
  ])('counts an upload refused with $status as $reason', async ({ status, reason }) => {
    queue.addFiles([jpeg('one.jpg')]);
    uploader.failAt = { count: 1, error: new QuillmarkAPIError('refused', 'uploadAttachment', status) };
    const result = await run();
    expect(result).toMatchObject({ imported: 0, [reason]: 1 });
    expect(queue.ids()).toHaveLength(1);
  });

  it('waits when the node has not reached the service yet', async () => {
    const { id } = queue.addFiles([jpeg('one.jpg')]);
    remoteFailure = new Error('still syncing');
    expect(await run()).toMatchObject({ waiting: 1 });
    remoteFailure = null;
    expect(await run()).toMatchObject({ imported: 1, nodeIds: [id] });
  });

  it('ends a capture whose note the user deleted meanwhile, without making it again', async () => {
    const { id } = queue.addFiles([jpeg('one.jpg')]);
    uploader.failAt = { count: 1, error: new TypeError('network down') };
    await run();
    await store.tombstone(id, (await store.getMeta()).localWriteSeq);
    uploader.failAt = null;
    uploader.connected = true;
    const result = await run();
    expect(result).toMatchObject({ imported: 0, waiting: 0 });
    expect(queue.ids()).toEqual([]);
    expect(await store.getNode(id)).toBeNull();
    expect(await store.hasImportReceipt(IMPORTED_RECEIPT + id)).toBe(true);
  });
});

describe('runs', () => {
  it('imports at most 100 captures in one call', async () => {
    for (let i = 0; i < 150; i += 1) queue.addText({ text: `note ${i}` });
    expect((await run()).imported).toBe(100);
    expect(queue.ids()).toHaveLength(50);
    expect((await inboxChildren()).map((node) => node.position)).toEqual([...Array(100).keys()]);
  }, 30_000);

  it('steps over a capture the host cannot open and imports the ones around it', async () => {
    const first = queue.addText({ text: 'first' });
    const broken = queue.addUnreadable();
    const last = queue.addText({ text: 'last' });
    const result = await run();
    expect(result).toEqual({ imported: 2, waiting: 0, limited: 0, unreadable: 1, nodeIds: [first, last] });
    expect(queue.ids()).toEqual([broken]);
  });

  it.each([
    {
      name: 'an invalid manifest',
      add: () => {
        const id = randomUUID();
        queue.addRaw({ version: 1, id, userId: USER, title: '', text: '   ' });
        return id;
      },
    },
    {
      name: 'a stored file that does not read back',
      add: () => {
        const { id, entries } = queue.addFiles([jpeg('one.jpg', 10)]);
        queue.chunkOverride = (fileId) => (fileId === entries[0]?.fileId ? { base64: 'AAAA', final: true } : undefined);
        return id;
      },
    },
    {
      name: 'a clipping picture that is not stored',
      add: () => {
        const id = queue.addRich({ html: '<img src="qm-clip:0">', images: [jpeg('a.jpg')] });
        const capture = queue.captures.at(-1)!;
        queue.captures[queue.captures.length - 1] = { ...capture, files: new Map() };
        return id;
      },
    },
  ])('leaves $name queued as unreadable and goes on', async ({ add }) => {
    const broken = add();
    const good = queue.addText({ text: 'good' });
    const result = await run({ richClip: async () => '' });
    expect(result).toMatchObject({ imported: 1, unreadable: 1, nodeIds: [good] });
    expect(queue.ids()).toEqual([broken]);
  });

  it.each(['CAPTURE_NOT_READY', 'CAPTURE_KEY_MISSING', 'CAPTURE_ACCOUNT_MISMATCH', 'CAPTURE_UNREADABLE'])(
    'ends the call when the queue itself fails with %s',
    async (code) => {
      queue.addText({ text: 'waits' });
      queue.queueFailure = code;
      await expect(run()).rejects.toBe(code);
    },
  );

  it('only acknowledges a capture imported before a crash, writing nothing twice', async () => {
    const id = queue.addText({ text: 'once' });
    const acknowledge = queue.acknowledge.bind(queue);
    queue.acknowledge = async () => {
      throw new Error('the application ended');
    };
    await expect(run()).rejects.toThrow('the application ended');
    queue.acknowledge = acknowledge;
    const seq = (await store.getMeta()).localWriteSeq;
    expect(await run()).toMatchObject({ imported: 0, nodeIds: [] });
    expect(queue.ids()).toEqual([]);
    expect((await inboxChildren()).map((node) => node.nodeId)).toEqual([id]);
    expect((await store.getMeta()).localWriteSeq).toBe(seq);
  });

  it('does nothing without a user or once inactive, and stops between captures when told', async () => {
    queue.addText({ text: 'a' });
    queue.addText({ text: 'b' });
    expect(await run({}, () => false)).toMatchObject({ imported: 0 });
    expect(queue.calls).toEqual([]);
    const result = await run({}, () => !queue.calls.some((call) => call.startsWith('acknowledge')));
    expect(result.imported).toBe(1);
    expect(queue.ids()).toHaveLength(1);
    await store.setMeta({ userId: null });
    expect(await run()).toMatchObject({ imported: 0 });
  });
});
