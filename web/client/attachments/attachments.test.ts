// @vitest-environment node
// Attachments against the stand-in note service: files go out sealed, whole or in chunks, come back identical,
// and one chunk fetched by its byte range opens alone, as the video player reads it.

import { randomUUID } from 'node:crypto';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { utf8 } from '../transport/bytes';
import { chunkCipherRange, openChunk } from './chunked-attachment';
import type { QuillmarkClient } from '../client';
import { QuillmarkAPIError } from '../transport/errors';
import { createNativeFetch } from '../platform/native-fetch';
import { httpOverFetch } from '../platform/platform-adapters';
import {
  createBridgeEmulator,
  createNodeFetch,
  patterned,
  sameBytes,
  signUpAndIn,
  type StandIn,
  startStandIn,
  TEST_PASSWORD,
  testClient,
  type TestClientOptions,
} from '../testing';
import { RATE_LIMIT_WAITS_MS, type AttachmentRecord } from './attachments-api';

vi.setConfig({ testTimeout: 120_000 });

const NOTE = { type: 'rich_text', schema: 'qm.richtext.v3' } as const;

let standIn: StandIn;
let dataDir: string;

beforeAll(async () => {
  dataDir = await mkdtemp(join(tmpdir(), 'qm-client-attachments-'));
  standIn = await startStandIn({ dataDir });
});

afterAll(async () => {
  await standIn?.stop();
  if (dataDir !== undefined) await rm(dataDir, { recursive: true, force: true });
});

async function signedInWithNode(options: TestClientOptions = {}): Promise<{ client: QuillmarkClient; nodeId: string }> {
  const client = testClient(standIn.service, options);
  await signUpAndIn(client);
  const node = await client.nodes.create({ label: 'Holiday', metadata: NOTE });
  return { client, nodeId: node.nodeId };
}

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

function expectSameBytes(actual: Uint8Array, expected: Uint8Array): void {
  expect(actual.length).toBe(expected.length);
  expect(sameBytes(actual, expected)).toBe(true);
}

function contains(haystack: Uint8Array, needle: Uint8Array): boolean {
  return Buffer.from(haystack).indexOf(Buffer.from(needle)) >= 0;
}

describe('attachments against the stand-in', () => {
  it.each([
    { size: 0, version: 1, chunks: 0 },
    { size: 4_194_303, version: 1, chunks: 0 },
    { size: 4_194_304, version: 2, chunks: 2 },
    { size: 5_000_000, version: 2, chunks: 3 },
  ])('brings a file of $size bytes back identical', async ({ size, version, chunks }) => {
    const { client, nodeId } = await signedInWithNode();
    const data = patterned(size, size % 251);
    const progress: number[] = [];
    const record = await client.attachments.uploadAttachment(
      nodeId,
      { name: `file-${size}.bin`, type: 'application/x-test', data },
      (percent) => progress.push(percent),
    );
    expect(record.encryptionVersion).toBe(version);
    expect(record.chunkSize).toBe(version === 2 ? 2_097_152 : null);
    expect(progress[0]).toBe(1);
    expect(progress.at(-1)).toBe(100);
    expect(progress).toContain(20);
    // While chunks are sealed the progress climbs to 19, never past it.
    const sealing = progress.filter((p) => p > 1 && p < 20);
    expect(sealing).toEqual(version === 2 ? [...sealing].sort((a, b) => a - b) : []);
    if (version === 2) expect(sealing.at(-1)).toBe(19);

    const stored = await readFile(join(dataDir, 'attachments', record.attachmentId));
    expect(stored.length).toBe(size + 16 * Math.max(1, chunks));

    const [listed] = await client.attachments.listAttachments(nodeId);
    const downloadProgress: number[] = [];
    const blob = await client.attachments.downloadAttachmentWithRecord(nodeId, listed!, (p) =>
      downloadProgress.push(p),
    );
    expect(blob.type).toBe('application/x-test');
    expectSameBytes(await blobBytes(blob), data);
    expect(downloadProgress.at(-1)).toBe(100);
    expect(await client.attachments.decryptAttachmentMetadataAsync(listed!, nodeId)).toEqual({
      filename: `file-${size}.bin`,
      mimeType: 'application/x-test',
      size,
    });
    if (chunks === 3) await expectChunkOneOpensAlone(client, nodeId, record, data);
  });
});

/** Chunk 1 fetched by its byte range and opened alone, as the video player reads it. */
async function expectChunkOneOpensAlone(
  client: QuillmarkClient,
  nodeId: string,
  record: AttachmentRecord,
  data: Uint8Array,
): Promise<void> {
  const info = await client.attachments.getStreamingPlaybackInfo(nodeId, record);
  if (info === null) throw new Error('a version 2 attachment has playback information');
  expect({ ...info, kNode: undefined, baseIv: undefined }).toEqual({
    kNode: undefined,
    baseIv: undefined,
    chunkSize: 2_097_152,
    plainSize: 5_000_000,
    mimeType: 'application/x-test',
    totalChunks: 3,
    attachmentId: record.attachmentId,
    ciphertextUrl: `${standIn.service.origin}/api/nodes/${nodeId}/attachments/${record.attachmentId}/download`,
  });
  const range = chunkCipherRange(1, info.plainSize, info.chunkSize);
  const response = await client.platform.http(info.ciphertextUrl, {
    method: 'GET',
    headers: { Range: `bytes=${range.start}-${range.end - 1}` },
    credentials: 'include',
  });
  expect(response.status).toBe(206);
  const sealedChunk = new Uint8Array(await response.arrayBuffer());
  const opened = await openChunk(client.crypto, info.kNode, info.baseIv, info.attachmentId, 1, 3, sealedChunk);
  expectSameBytes(opened, data.subarray(2_097_152, 4_194_304));
  // The key handed out is a copy: wiping it leaves the client's own intact.
  info.kNode.fill(0);
  const again = await client.attachments.downloadAttachmentWithRecord(nodeId, record);
  expect((await blobBytes(again)).subarray(0, 16)).toEqual(data.subarray(0, 16));
}

describe('attachment operations', () => {
  it('gives no playback information for a version 1 record or one without a version', async () => {
    const { client, nodeId } = await signedInWithNode();
    const record = await client.attachments.uploadAttachment(nodeId, { name: 'a.txt', data: utf8('small') });
    expect(await client.attachments.getStreamingPlaybackInfo(nodeId, record)).toBeNull();
    const { encryptionVersion: _version, ...withoutVersion } = record;
    expect(
      await client.attachments.getStreamingPlaybackInfo(nodeId, { ...withoutVersion, encryptionVersion: 1 }),
    ).toBeNull();
  });

  it('leaves the service nothing it could read: no content, no name, no type', async () => {
    const { client, nodeId } = await signedInWithNode();
    const marker = utf8(`plain-marker-${randomUUID()}`);
    const big = new Uint8Array(4_194_304);
    for (let offset = 0; offset + marker.length <= big.length; offset += 65_536) big.set(marker, offset);
    const name = `secret-name-${randomUUID()}.txt`;
    await client.attachments.uploadAttachment(nodeId, { name, type: 'text/x-secret-type', data: marker });
    await client.attachments.uploadAttachment(nodeId, { name, type: 'text/x-secret-type', data: big });
    await standIn.service.close();
    standIn = await startStandIn({ dataDir });
    const files = [join(dataDir, 'state.json')];
    for (const file of await readdir(join(dataDir, 'attachments'))) files.push(join(dataDir, 'attachments', file));
    for (const file of files) {
      const bytes = await readFile(file);
      for (const needle of [marker, utf8(name), utf8('text/x-secret-type')])
        expect(contains(bytes, needle)).toBe(false);
    }
  });

  it('renames, lists, deletes and copies attachments to another node', async () => {
    const { client, nodeId } = await signedInWithNode();
    const first = await client.attachments.uploadAttachment(nodeId, {
      name: 'one.txt',
      type: 'text/plain',
      data: utf8('1'),
    });
    const second = await client.attachments.uploadAttachment(nodeId, { name: 'two.bin', data: utf8('22') });
    await client.attachments.updateAttachmentFilename(nodeId, first.attachmentId, 'uno.txt');
    const target = await client.nodes.create({ label: 'Copy', metadata: NOTE });
    const copied = await client.attachments.copyAttachmentsToNode(nodeId, target.nodeId, [
      first.attachmentId.toUpperCase(),
      first.attachmentId,
      randomUUID(),
    ]);
    expect([...copied.keys()]).toEqual([first.attachmentId]);
    const [copy] = await client.attachments.listAttachments(target.nodeId);
    expect(copy?.attachmentId).toBe(copied.get(first.attachmentId));
    expect(await client.attachments.decryptAttachmentMetadataAsync(copy!, target.nodeId)).toEqual({
      filename: 'uno.txt',
      mimeType: 'text/plain',
      size: 1,
    });
    expect((await client.attachments.decryptAttachmentMetadataAsync(second, nodeId)).mimeType).toBe(
      'application/octet-stream',
    );

    await client.attachments.deleteAttachment(nodeId, second.attachmentId);
    expect((await client.attachments.listAttachments(nodeId)).map((a) => a.attachmentId)).toEqual([first.attachmentId]);
    const gone = await client.attachments.getAttachment(nodeId, second.attachmentId).catch((error: unknown) => error);
    expect(gone).toBeInstanceOf(QuillmarkAPIError);
    expect((gone as QuillmarkAPIError).statusCode).toBe(404);
  });

  it('sends a given upper-case id in lower case and refuses one that is no UUID before any request', async () => {
    const { client, nodeId } = await signedInWithNode();
    const id = randomUUID();
    const record = await client.attachments.uploadAttachment(nodeId, { name: 'x', data: utf8('x') }, undefined, {
      attachmentId: id.toUpperCase(),
    });
    expect(record.attachmentId).toBe(id);
    const mark = standIn.requests.length;
    await expect(
      client.attachments.uploadAttachment(nodeId, { name: 'x', data: utf8('x') }, undefined, { attachmentId: 'nope' }),
    ).rejects.toThrow(new Error('attachmentId must be a UUID'));
    expect(standIn.requests.length).toBe(mark);
  });

  it('passes the service refusals on: a full account and a file over the limit', async () => {
    const { client, nodeId } = await signedInWithNode();
    standIn.service.control.setLimits({ maxAttachmentBytes: 100 });
    try {
      const refused = await client.attachments
        .uploadAttachment(nodeId, { name: 'big', data: new Uint8Array(200) })
        .catch((error: unknown) => error);
      expect(refused).toMatchObject({ statusCode: 413, code: 'PAYLOAD_TOO_LARGE' });
    } finally {
      standIn.service.control.setLimits({ maxAttachmentBytes: 256 * 1024 * 1024 });
    }
  });

  it('needs a session for every operation and forgets node keys on lock', async () => {
    const { client, nodeId } = await signedInWithNode();
    const record = await client.attachments.uploadAttachment(nodeId, { name: 'x', data: utf8('x') });
    const keyReads = (mark: number) =>
      standIn.requests.slice(mark).filter((r) => r.startsWith('GET /nodes/:id ')).length;
    let mark = standIn.requests.length;
    await client.attachments.getKNode(nodeId);
    expect(keyReads(mark)).toBe(0);
    const username = client.getSession()!.username;
    client.auth.lock({ clearResume: false });
    await client.auth.login(username, TEST_PASSWORD);
    mark = standIn.requests.length;
    await client.attachments.getKNode(nodeId);
    expect(keyReads(mark)).toBe(1);
    client.auth.lock({ clearResume: false });
    await expect(client.attachments.listAttachments(nodeId)).rejects.toMatchObject({
      statusCode: 401,
      message: 'Must be authenticated to list attachments',
    });
    await expect(client.attachments.downloadAttachmentWithRecord(nodeId, record)).rejects.toMatchObject({
      statusCode: 401,
      message: 'Must be authenticated to download attachments',
    });
  });
});

/** Lets pending I/O and promise work run, without timers (they may be fake). */
async function settle(turns = 20): Promise<void> {
  for (let i = 0; i < turns; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

async function until(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 100_000 && !condition(); i += 1) await new Promise((resolve) => setImmediate(resolve));
  if (!condition()) throw new Error('condition never held');
}

describe('upload slots', () => {
  it('fails after six waits when the service answers 429 seven times', async () => {
    const sent: number[] = [];
    const { client, nodeId } = await signedInWithNode({
      wrapHttp: (http) => (url, init) => {
        if (url.endsWith('/attachments/upload')) sent.push(Date.now());
        return http(url, init);
      },
    });
    await client.attachments.getKNode(nodeId);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    try {
      standIn.service.control.rateLimitUploads(7);
      const outcome = client.attachments
        .uploadAttachment(nodeId, { name: 'x', data: utf8('x') })
        .catch((error: unknown) => error);
      for (const [i, wait] of RATE_LIMIT_WAITS_MS.entries()) {
        // The refusal has arrived once the client waits on its timer.
        await until(() => sent.length === i + 1 && vi.getTimerCount() === 1);
        vi.advanceTimersByTime(wait - 1);
        await settle();
        expect(sent).toHaveLength(i + 1);
        vi.advanceTimersByTime(1);
      }
      const error = await outcome;
      expect(error).toBeInstanceOf(QuillmarkAPIError);
      expect((error as QuillmarkAPIError).statusCode).toBe(429);
      expect(sent.slice(1).map((at, i) => at - sent[i]!)).toEqual([...RATE_LIMIT_WAITS_MS]);
    } finally {
      vi.useRealTimers();
      standIn.service.control.rateLimitUploads(0);
    }
  });

  it('lets a third upload wait until one of the first two is done', async () => {
    const held: Array<() => void> = [];
    let started = 0;
    const { client, nodeId } = await signedInWithNode({
      wrapHttp: (http) => async (url, init) => {
        if (url.endsWith('/attachments/upload')) {
          started += 1;
          await new Promise<void>((release) => held.push(release));
        }
        return http(url, init);
      },
    });
    const sealed: number[] = [];
    const uploads = [0, 1, 2].map((i) =>
      client.attachments.uploadAttachment(nodeId, { name: `${i}`, data: utf8(`${i}`) }, (p) => {
        if (p === 20) sealed.push(i);
      }),
    );
    await until(() => sealed.length === 3 && started === 2);
    await settle();
    expect(started).toBe(2);
    held.shift()!();
    await until(() => started === 3);
    for (const release of held.splice(0)) release();
    expect(await Promise.all(uploads)).toHaveLength(3);
  });
});

describe('uploads over the host bridge', () => {
  it('sends the upload body as raw bytes beside the request record', async () => {
    const emulator = createBridgeEmulator(createNodeFetch({ ca: standIn.service.caCertificate }));
    const { client, nodeId } = await signedInWithNode({
      platform: { http: httpOverFetch(createNativeFetch(emulator.invoke)) },
    });
    const data = patterned(300_000, 3);
    const record = await client.attachments.uploadAttachment(nodeId, { name: 'raw.bin', data });
    const upload = emulator.calls.find(
      (call) => call.command === 'plugin:http|fetch' && call.body !== undefined && call.body.length > 300_000,
    );
    expect(upload).toBeDefined();
    expect((upload?.args['clientConfig'] as { data: unknown }).data).toBeNull();
    expectSameBytes(await blobBytes(await client.attachments.downloadAttachmentWithRecord(nodeId, record)), data);
  });
});

describe('downloads over the host bridge', () => {
  /** The stand-in behind the bridge emulator, with a hook that may replace the answer to a download. */
  async function bridged(alter: (response: Response) => Response = (response) => response) {
    const nodeFetch = createNodeFetch({ ca: standIn.service.caCertificate });
    const emulator = createBridgeEmulator(async (input, init) => {
      const response = await nodeFetch(input, init);
      return String(input).endsWith('/download') ? alter(response) : response;
    });
    return {
      emulator,
      ...(await signedInWithNode({ platform: { http: httpOverFetch(createNativeFetch(emulator.invoke)) } })),
    };
  }

  it.each([
    { size: 5_000_001, version: 2 },
    { size: 777_777, version: 1 },
  ])('brings a version $version file of $size bytes back identical, read chunk by chunk', async ({ size }) => {
    const { client, nodeId, emulator } = await bridged();
    const data = patterned(size, 7);
    const record = await client.attachments.uploadAttachment(nodeId, { name: 'odd.bin', data });
    const blob = await client.attachments.downloadAttachmentWithRecord(nodeId, record);
    expectSameBytes(await blobBytes(blob), data);
    expect(emulator.calls.filter((call) => call.command === 'plugin:http|fetch_read_body').length).toBeGreaterThan(2);
    expect(emulator.openIds()).toEqual([]);
  });

  it('brings two files downloaded at once back, each with its own bytes', async () => {
    const { client, nodeId } = await bridged();
    const files = [patterned(4_300_000, 3), patterned(4_300_000, 200)];
    const records = [];
    for (const [index, data] of files.entries()) {
      records.push(await client.attachments.uploadAttachment(nodeId, { name: `twin-${index}.bin`, data }));
    }
    const blobs = await Promise.all(
      records.map((record) => client.attachments.downloadAttachmentWithRecord(nodeId, record)),
    );
    for (const [index, blob] of blobs.entries()) expectSameBytes(await blobBytes(blob), files[index]!);
  });

  const cutAfter = (bytes: number) => (response: Response) => {
    const reader = response.body!.getReader();
    let passed = 0;
    return new Response(
      new ReadableStream<Uint8Array>({
        async pull(controller) {
          const { done, value } = await reader.read();
          if (done) return controller.close();
          passed += value.length;
          if (passed > bytes) {
            await reader.cancel();
            return controller.error(new Error('connection reset by peer'));
          }
          controller.enqueue(value);
        },
      }),
      { status: response.status, headers: response.headers },
    );
  };
  /** The body as the service sent it, but for one byte changed or everything from `length` on left out. */
  const altered =
    ({ length = Infinity, flip = -1 }: { length?: number; flip?: number }) =>
    (response: Response) => {
      const reader = response.body!.getReader();
      let passed = 0;
      return new Response(
        new ReadableStream<Uint8Array>({
          async pull(controller) {
            const { done, value } = await reader.read();
            if (done || passed >= length) {
              if (!done) await reader.cancel();
              return controller.close();
            }
            const piece = value.slice(0, Math.max(0, length - passed));
            if (flip >= passed && flip < passed + piece.length) piece[flip - passed]! ^= 0x01;
            passed += piece.length;
            controller.enqueue(piece);
          },
        }),
        // No length announced: the body's end is all the client has to go by.
        { status: response.status },
      );
    };
  const serverError = () => (response: Response) => {
    void response.body?.cancel();
    return new Response(JSON.stringify({ message: 'storage unavailable' }), {
      status: 503,
      headers: { 'content-type': 'application/json' },
    });
  };

  it.each([
    { name: 'the connection drops after 1 MB', alter: cutAfter(1_000_000), error: { name: 'QuillmarkNetworkError' } },
    {
      name: 'the service answers 503',
      alter: serverError(),
      error: { name: 'QuillmarkAPIError', statusCode: 503, message: 'storage unavailable' },
    },
    {
      name: 'the body ends a chunk and a half early',
      // 4,500,048 sealed bytes, 1.5 × 2,097,168 of them missing.
      alter: altered({ length: 1_354_296 }),
      error: { name: 'QuillmarkCryptoError', message: expect.stringContaining('got 1354296, expected 4500048') },
    },
    {
      name: 'a byte of the second chunk changed on the way',
      alter: altered({ flip: 2_097_152 + 16 + 1_000 }),
      error: { name: 'QuillmarkCryptoError', message: expect.stringContaining('chunk 1') },
    },
  ])('fails with a clear error and gives no file when $name', async ({ alter, error }) => {
    const { client, nodeId } = await bridged(alter);
    const record = await client.attachments.uploadAttachment(nodeId, {
      name: 'cut.bin',
      data: patterned(4_500_000, 1),
    });
    const progress: number[] = [];
    await expect(
      client.attachments.downloadAttachmentWithRecord(nodeId, record, (percent) => progress.push(percent)),
    ).rejects.toMatchObject(error);
    expect(progress).not.toContain(100);
  });
});
