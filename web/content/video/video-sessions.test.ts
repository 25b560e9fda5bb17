// Opening and closing the host's video sessions, with a scripted host and service client.
import { describe, expect, it, vi } from 'vitest';

import type { AttachmentRecord, StreamingPlaybackInfo } from '../../client';
import {
  createVideoSessions,
  MISSING_STREAMING_METADATA,
  toVideoRegisterOptions,
  V1_STREAMING_UNAVAILABLE,
  VIDEO_SESSION_CLOSED,
  type VideoRegisterOptions,
} from './video-sessions';

const NODE = '5d0c8a34-6f1e-4c2b-9a7d-3e8f1b2c4d5e';
const ATTACHMENT = '2b7e5c1a-0d4f-4e8b-9c6a-5f3e2d1c0b9a';
const RECORD: AttachmentRecord = { attachmentId: ATTACHMENT, nodeId: NODE, encryptionVersion: 2, chunkSize: 65_536 };
const { encryptionVersion: _version, ...UNVERSIONED } = RECORD;

function info(overrides: Partial<StreamingPlaybackInfo> = {}): StreamingPlaybackInfo {
  return {
    kNode: Uint8Array.from({ length: 32 }, (_, i) => 0xa0 + (i % 16)),
    baseIv: Uint8Array.from({ length: 12 }, (_, i) => i),
    chunkSize: 65_536,
    plainSize: 132_000,
    totalChunks: 3,
    mimeType: 'video/webm',
    attachmentId: ATTACHMENT,
    ciphertextUrl: `https://notes.example/api/nodes/${NODE}/attachments/${ATTACHMENT}/download`,
    ...overrides,
  };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

function setup(
  options: {
    info?: () => Promise<StreamingPlaybackInfo | null>;
    register?: (o: VideoRegisterOptions) => Promise<unknown>;
  } = {},
) {
  let tokens = 0;
  const host = {
    register: vi.fn(
      options.register ??
        (async () => ({
          token: `token-${(tokens += 1)}`,
          url: `https://app.test/__media/play/token-${tokens}/video.webm`,
        })),
    ),
    unregister: vi.fn(async (_token: string) => null),
    clear: vi.fn(async () => null),
  };
  const client = { attachments: { getStreamingPlaybackInfo: vi.fn(options.info ?? (async () => info())) } };
  return { sessions: createVideoSessions(host), host, client };
}

describe('toVideoRegisterOptions', () => {
  it.each([
    { name: 'webm keeps its type', mimeType: 'video/webm;codecs=vp9', expected: 'video/webm;codecs=vp9' },
    {
      name: 'QuickTime plays as MP4 with its parameters',
      mimeType: 'video/quicktime;codecs=hvc1',
      expected: 'video/mp4;codecs=hvc1',
    },
    { name: 'M4V plays as MP4', mimeType: ' Video/X-M4V', expected: 'video/mp4' },
    { name: 'other types are left as they are', mimeType: 'video/x-matroska', expected: 'video/x-matroska' },
  ])('$name', ({ mimeType, expected }) => {
    expect(toVideoRegisterOptions(info({ mimeType })).mimeType).toBe(expected);
  });

  it('writes the key and base IV as lower-case hex, two digits a byte, and copies the layout', () => {
    const options = toVideoRegisterOptions(
      info({ baseIv: Uint8Array.of(0, 1, 0xab, 0xcd, 0xef, 0x0f, 0xf0, 9, 10, 11, 12, 255) }),
    );
    expect(options).toEqual({
      attachmentId: ATTACHMENT,
      ciphertextUrl: `https://notes.example/api/nodes/${NODE}/attachments/${ATTACHMENT}/download`,
      keyHex: 'a0a1a2a3a4a5a6a7a8a9aaabacadaeafa0a1a2a3a4a5a6a7a8a9aaabacadaeaf',
      baseIvHex: '0001abcdef0ff0090a0b0cff',
      chunkSize: 65_536,
      plainSize: 132_000,
      totalChunks: 3,
      mimeType: 'video/webm',
    });
  });
});

describe('openVideoSession', () => {
  it('registers the info with the host, wipes the page copy of the key, and unregisters once on close', async () => {
    const given = info();
    const { sessions, host, client } = setup({ info: async () => given });
    const handle = await sessions.openVideoSession(client, NODE, RECORD);
    expect(handle).toMatchObject({ token: 'token-1', url: 'https://app.test/__media/play/token-1/video.webm' });
    expect(host.register.mock.calls[0]![0].keyHex).toMatch(/^(a[0-9a-f]){32}$/);
    expect(given.kNode.every((byte) => byte === 0)).toBe(true);
    host.unregister.mockRejectedValueOnce('no such session');
    handle.close();
    handle.close();
    expect(host.unregister.mock.calls).toEqual([['token-1']]);
  });

  it.each([
    { name: 'a record without a version', record: UNVERSIONED as AttachmentRecord },
    { name: 'a version 1 record', record: { ...RECORD, encryptionVersion: 1 } },
  ])('refuses $name without asking the service or the host', async ({ record }) => {
    const { sessions, host, client } = setup();
    await expect(sessions.openVideoSession(client, NODE, record)).rejects.toThrow(V1_STREAMING_UNAVAILABLE);
    expect(client.attachments.getStreamingPlaybackInfo).not.toHaveBeenCalled();
    expect(host.register).not.toHaveBeenCalled();
  });

  it('fails without streaming information', async () => {
    const { sessions, host, client } = setup({ info: async () => null });
    await expect(sessions.openVideoSession(client, NODE, RECORD)).rejects.toThrow(MISSING_STREAMING_METADATA);
    expect(host.register).not.toHaveBeenCalled();
  });

  it("fails with the host's text when the host refuses the registration", async () => {
    const { sessions, client } = setup({ register: () => Promise.reject('invalid V2 video layout') });
    await expect(sessions.openVideoSession(client, NODE, RECORD)).rejects.toThrow('invalid V2 video layout');
  });

  it('ends an opening that waits for the host when every session is closed, and leaves no session behind', async () => {
    const answer = deferred<unknown>();
    const { sessions, host, client } = setup({ register: () => answer.promise });
    const opening = sessions.openVideoSession(client, NODE, RECORD);
    await vi.waitFor(() => expect(host.register).toHaveBeenCalled());
    await sessions.closeAllVideoSessions();
    expect(host.clear).toHaveBeenCalledTimes(1);
    expect(sessions.videoSessionGeneration()).toBe(1);
    answer.resolve({ token: 'late-token', url: 'https://app.test/__media/play/late-token/video.webm' });
    await expect(opening).rejects.toThrow(VIDEO_SESSION_CLOSED);
    expect(host.unregister.mock.calls).toEqual([['late-token']]);
  });

  it('ends an opening that waits for the service when every session is closed, before the host sees the key', async () => {
    const given = info();
    const answer = deferred<StreamingPlaybackInfo | null>();
    const { sessions, host, client } = setup({ info: () => answer.promise });
    const opening = sessions.openVideoSession(client, NODE, RECORD);
    await sessions.closeAllVideoSessions();
    answer.resolve(given);
    await expect(opening).rejects.toThrow(VIDEO_SESSION_CLOSED);
    expect(host.register).not.toHaveBeenCalled();
    expect(given.kNode.every((byte) => byte === 0)).toBe(true);
  });
});
