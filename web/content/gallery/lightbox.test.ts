// The viewer's sources with fake sessions and downloads, and its geometry.
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { AttachmentRecord } from '../../client';
import type { GalleryItem } from '../formats/node-formats';
import type { ListedAttachment } from './attachment-cache';
import { createLightboxController, type LightboxPorts, STREAM_START_LIMIT_MS } from './lightbox-controller';
import {
  boundZoom,
  fitVideoSize,
  forgetPosition,
  MAX_SCALE,
  neighbourIndices,
  rememberPosition,
  resumePosition,
  swipeDirection,
  toggleZoom,
  UNZOOMED,
  wheelPixels,
  wheelZoom,
} from './lightbox-geometry';

const NODE = 'gallery-1';

function listed(id: string, encryptionVersion = 1, mimeType = 'video/mp4'): ListedAttachment {
  const record: AttachmentRecord = { attachmentId: id, nodeId: NODE, encryptionVersion, chunkSize: null };
  return { record, metadata: { filename: `${id}.bin`, mimeType, size: 10 } };
}

function item(id: string): GalleryItem {
  return { attachmentId: id, uploadedAt: '' };
}

function setup(options: {
  records?: ListedAttachment[] | null;
  saved?: Record<string, Blob>;
  sessions?: 'fail' | 'ok';
  memory?: boolean;
}) {
  const downloads: {
    id: string;
    progress?: (percent: number) => void;
    resolve: (blob: Blob) => void;
    reject: (e: Error) => void;
  }[] = [];
  const sessions: { url: string; close: ReturnType<typeof vi.fn>; resolve?: () => void }[] = [];
  let nextUrl = 0;
  const revoked: string[] = [];
  const records =
    options.records === null
      ? null
      : new Map((options.records ?? []).map((entry) => [entry.record.attachmentId, entry]));
  const ports: LightboxPorts = {
    nodeId: NODE,
    download: () => (_node, record, onProgress) =>
      new Promise<Blob>((resolve, reject) =>
        downloads.push({ id: record.attachmentId, ...(onProgress ? { progress: onProgress } : {}), resolve, reject }),
      ),
    records: () => records,
    savedBlob: async (id) => options.saved?.[id] ?? null,
    onPhotoDownloaded: vi.fn(),
    openVideoSession: vi.fn(async (_node, record) => {
      if (options.sessions === 'fail') throw new Error('no streaming');
      const session = { url: `quillmark-media://play/${record.attachmentId}`, close: vi.fn() };
      sessions.push(session);
      return { token: 't', url: session.url, close: session.close };
    }),
    translate: (key) => key,
    createObjectUrl: () => `blob:${(nextUrl += 1)}`,
    revokeObjectUrl: (url) => void revoked.push(url),
    canPlayFromMemory: () => options.memory ?? false,
  };
  return { controller: createLightboxController(ports), ports, downloads, sessions, revoked };
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

afterEach(() => vi.useRealTimers());

describe('choosing a video source', () => {
  it('downloads a version 1 video with its progress', async () => {
    const { controller, downloads, ports } = setup({ records: [listed('v1', 1)] });
    const choosing = controller.chooseVideo(item('v1'));
    await flush();
    expect(controller.store.getSnapshot().video).toMatchObject({ kind: 'blob', progress: 0, source: null });
    downloads[0]!.progress!(140);
    expect(controller.store.getSnapshot().video.progress).toBe(100);
    downloads[0]!.resolve(new Blob(['v']));
    await choosing;
    expect(controller.store.getSnapshot().video).toMatchObject({ kind: 'blob', source: 'blob:1', progress: null });
    expect(ports.openVideoSession).not.toHaveBeenCalled();
  });

  it('streams a version 2 video, and downloads for good when no data came within ten seconds', async () => {
    vi.useFakeTimers();
    const { controller, downloads, sessions } = setup({ records: [listed('v2', 2)] });
    await controller.chooseVideo(item('v2'));
    expect(controller.store.getSnapshot().video).toMatchObject({ kind: 'stream', source: 'quillmark-media://play/v2' });
    await vi.advanceTimersByTimeAsync(STREAM_START_LIMIT_MS);
    expect(sessions[0]!.close).toHaveBeenCalled();
    expect(downloads.map((entry) => entry.id)).toEqual(['v2']);
    downloads[0]!.resolve(new Blob(['v']));
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.store.getSnapshot().video).toMatchObject({ kind: 'blob', source: 'blob:1' });
    // Shown again in the same opening: the downloaded file, no new session.
    await controller.chooseVideo(item('v2'));
    expect(sessions).toHaveLength(1);
    expect(controller.store.getSnapshot().video.source).toBe('blob:1');
  });

  it('keeps a stream that loaded data in time', async () => {
    vi.useFakeTimers();
    const { controller, downloads } = setup({ records: [listed('v2', 2)] });
    await controller.chooseVideo(item('v2'));
    controller.videoLoaded();
    await vi.advanceTimersByTimeAsync(STREAM_START_LIMIT_MS * 2);
    expect(downloads).toEqual([]);
    expect(controller.store.getSnapshot().video.kind).toBe('stream');
  });

  it('downloads when the stream fails while playing or cannot be opened', async () => {
    const playing = setup({ records: [listed('v2', 2)] });
    await playing.controller.chooseVideo(item('v2'));
    playing.controller.videoFailed(2);
    // The stream and the element both report the one failure: the second finds the download under way.
    playing.controller.videoFailed(4);
    await flush();
    expect(playing.sessions[0]!.close).toHaveBeenCalled();
    expect(playing.downloads.map((entry) => entry.id)).toEqual(['v2']);
    expect(playing.controller.store.getSnapshot().video.error).toBeNull();

    const refused = setup({ records: [listed('v2', 2)], sessions: 'fail' });
    void refused.controller.chooseVideo(item('v2'));
    await flush();
    expect(refused.downloads.map((entry) => entry.id)).toEqual(['v2']);
  });

  it.each([
    [3, 'lightbox.unsupportedFormat'],
    [4, 'lightbox.unsupportedFormat'],
    [2, 'lightbox.playFailed'],
  ])('a downloaded file failing with media error %s shows %s', async (code, text) => {
    const { controller, downloads } = setup({ records: [listed('v1', 1)] });
    const choosing = controller.chooseVideo(item('v1'));
    await flush();
    downloads[0]!.resolve(new Blob(['v']));
    await choosing;
    controller.videoFailed(code);
    expect(controller.store.getSnapshot().video.error).toBe(text);
  });

  it('closes a session that arrives for an overtaken request', async () => {
    const { controller, sessions } = setup({ records: [listed('a', 2), listed('b', 2)] });
    const first = controller.chooseVideo(item('a'));
    const second = controller.chooseVideo(item('b'));
    await Promise.all([first, second]);
    expect(sessions[0]!.close).toHaveBeenCalled();
    expect(sessions[1]!.close).not.toHaveBeenCalled();
    expect(controller.store.getSnapshot().video.source).toBe('quillmark-media://play/b');
  });

  it('explains a missing record signed in and offline', async () => {
    const signedIn = setup({ records: [] });
    await signedIn.controller.chooseVideo(item('v'));
    expect(signedIn.controller.store.getSnapshot().video.error).toBe('lightbox.attachmentMissing');
    const offline = setup({ records: null });
    await offline.controller.chooseVideo(item('v'));
    expect(offline.controller.store.getSnapshot().video.error).toBe('lightbox.videoNeedsConnection');
  });

  it('releases what it made and closes the session when it closes', async () => {
    const { controller, revoked, sessions, downloads } = setup({
      records: [listed('v', 2), listed('p', 1, 'image/png')],
    });
    void controller.loadPhoto('p');
    await flush();
    downloads[0]!.resolve(new Blob(['p']));
    await flush();
    await controller.chooseVideo(item('v'));
    controller.close();
    expect(sessions[0]!.close).toHaveBeenCalled();
    expect(revoked).toEqual(['blob:1']);
    expect(controller.store.getSnapshot().video.source).toBeNull();
  });
});

describe('playing a downloaded video from memory', () => {
  async function downloaded(id: string, version: number, mimeType = 'video/mp4') {
    const made = setup({ records: [listed(id, version, mimeType)], memory: true, sessions: 'fail' });
    const tick = () => (vi.isFakeTimers() ? vi.advanceTimersByTimeAsync(0) : flush());
    const choosing = made.controller.chooseVideo(item(id));
    await tick();
    const file = new Blob(['video bytes']);
    made.downloads[0]!.resolve(file);
    await choosing;
    await tick();
    return { ...made, file };
  }

  it.each([
    ['a version 1 MP4', 1, 'video/mp4', 'video.mp4'],
    ['a QuickTime file', 1, 'video/quicktime', 'video.mp4'],
    ['a version 2 WebM whose stream could not open', 2, 'video/webm', 'video.webm'],
  ])(
    '%s plays through the streaming player, answered from the downloaded file',
    async (_what, version, mimeType, name) => {
      const { controller, file } = await downloaded('v', version, mimeType);
      const { video } = controller.store.getSnapshot();
      expect(video).toMatchObject({ kind: 'memory', source: 'blob:1', progress: null, error: null });
      expect(video.memory?.name).toBe(name);
      expect(video.memory?.file).toBe(file);
    },
  );

  it('a type the player cannot cut plays from its address straight away', async () => {
    const { controller } = await downloaded('v', 1, 'video/ogg');
    expect(controller.store.getSnapshot().video).toMatchObject({ kind: 'blob', source: 'blob:1', memory: null });
  });

  it('falls back to the address once when the player fails: a late report of the player is ignored, the address failing shows its error', async () => {
    const { controller, downloads } = await downloaded('v', 1);
    controller.videoFailed(undefined, 'memory');
    expect(controller.store.getSnapshot().video).toMatchObject({
      kind: 'blob',
      source: 'blob:1',
      memory: null,
      error: null,
    });
    // The element of the player reports the same failure after it.
    controller.videoFailed(3, 'memory');
    expect(controller.store.getSnapshot().video.error).toBeNull();
    // Shown again in the same opening: from its address, no second download.
    await controller.chooseVideo(item('v'));
    expect(controller.store.getSnapshot().video).toMatchObject({ kind: 'blob', source: 'blob:1' });
    expect(downloads).toHaveLength(1);
    controller.videoFailed(4, 'blob');
    expect(controller.store.getSnapshot().video.error).toBe('lightbox.unsupportedFormat');
  });

  it('falls back to the address when the player shows nothing within the start limit, and keeps a player that did', async () => {
    vi.useFakeTimers();
    const stalled = await downloaded('v', 1);
    await vi.advanceTimersByTimeAsync(STREAM_START_LIMIT_MS);
    expect(stalled.controller.store.getSnapshot().video).toMatchObject({ kind: 'blob', source: 'blob:1' });

    const started = await downloaded('v', 1);
    started.controller.videoLoaded();
    await vi.advanceTimersByTimeAsync(STREAM_START_LIMIT_MS * 2);
    expect(started.controller.store.getSnapshot().video.kind).toBe('memory');
  });

  it('releases the address of a file played from memory when it closes', async () => {
    const { controller, revoked } = await downloaded('v', 1);
    controller.close();
    expect(revoked).toEqual(['blob:1']);
    expect(controller.store.getSnapshot().video).toMatchObject({ source: null, memory: null });
  });
});

describe('photos', () => {
  it('share one load per picture and preload the neighbours: none for one item, the other one for two', async () => {
    const saved = { a: new Blob(['a']), b: new Blob(['b']), c: new Blob(['c']) };
    const single = setup({ records: [], saved });
    await single.controller.showPhoto([item('a')], 0, () => false);
    await flush();
    expect(single.controller.hasPhoto('a')).toBe(true);
    expect(single.controller.hasPhoto('b')).toBe(false);

    const pair = setup({ records: [], saved });
    const savedBlob = vi.spyOn(pair.ports, 'savedBlob');
    await pair.controller.showPhoto([item('a'), item('b')], 0, () => false);
    await flush();
    expect(pair.controller.hasPhoto('b')).toBe(true);
    await pair.controller.showPhoto([item('a'), item('b')], 1, () => false);
    await flush();
    expect(savedBlob.mock.calls.map(([id]) => id)).toEqual(['a', 'b']);
  });

  it('tells offline users that an unsaved photo needs a sign-in', async () => {
    const { controller } = setup({ records: null });
    await controller.showPhoto([item('x')], 0, () => false);
    expect(controller.store.getSnapshot().photoError).toBe('lightbox.photoNotSaved');
  });

  it('downloads an unsaved photo signed in and hands it to the gallery', async () => {
    const { controller, downloads, ports } = setup({ records: [listed('p', 1, 'image/png')] });
    const showing = controller.showPhoto([item('p')], 0, () => false);
    await flush();
    const blob = new Blob(['p']);
    downloads[0]!.resolve(blob);
    await showing;
    expect(ports.onPhotoDownloaded).toHaveBeenCalledWith('p', blob);
    expect(controller.store.getSnapshot().photo).toEqual({ attachmentId: 'p', url: 'blob:1', visible: false });
    controller.revealPhoto();
    expect(controller.store.getSnapshot().photo?.visible).toBe(true);
  });
});

describe('geometry', () => {
  const picture = { width: 400, height: 300 };
  const viewport = { width: 400, height: 300 };

  it('never zooms below 1 or above 8 with the wheel', () => {
    let zoom = UNZOOMED;
    for (let turn = 0; turn < 50; turn += 1)
      zoom = wheelZoom(zoom, wheelPixels(-30, 1, 300), { x: 50, y: 20 }, picture, viewport);
    expect(zoom.scale).toBe(MAX_SCALE);
    for (let turn = 0; turn < 50; turn += 1)
      zoom = wheelZoom(zoom, wheelPixels(5, 2, 300), { x: 50, y: 20 }, picture, viewport);
    expect(zoom).toEqual(UNZOOMED);
  });

  it('limits wheel distances and pans, and toggles between 1 and 2 on a double click', () => {
    expect(wheelPixels(-3, 1, 500)).toBe(-48);
    expect(wheelPixels(1, 2, 500)).toBe(200);
    expect(boundZoom({ scale: 2, x: 500, y: -500 }, picture, viewport)).toEqual({ scale: 2, x: 200, y: -150 });
    expect(toggleZoom(UNZOOMED)).toEqual({ scale: 2, x: 0, y: 0 });
    expect(toggleZoom({ scale: 3.5, x: 10, y: 10 })).toEqual(UNZOOMED);
  });

  it('fits a requested video size into its container', () => {
    expect(fitVideoSize({ width: 1920, height: 1080 }, { width: 1000, height: 600 })).toEqual({
      width: 856,
      height: 481.5,
    });
    expect(fitVideoSize({ width: 40, height: 30 }, { width: 1000, height: 600 })).toEqual({ width: 120, height: 90 });
  });

  it('loads ahead none, one or two neighbours, and counts 60 pixels as a swipe', () => {
    expect(neighbourIndices(0, 1)).toEqual([]);
    expect(neighbourIndices(0, 2)).toEqual([1]);
    expect(neighbourIndices(0, 5)).toEqual([4, 1]);
    expect([swipeDirection(-60), swipeDirection(59), swipeDirection(80)]).toEqual([1, 0, -1]);
  });

  it('resumes a video watched to the middle and restarts one watched to its last second', () => {
    rememberPosition('clip', 30);
    expect(resumePosition('clip', 100)).toBe(30);
    rememberPosition('clip', 99.5);
    expect(resumePosition('clip', 100)).toBeNull();
    rememberPosition('clip', 40);
    forgetPosition('clip');
    expect(resumePosition('clip', 100)).toBeNull();
  });
});
