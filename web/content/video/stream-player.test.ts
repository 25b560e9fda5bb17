// The streaming player against a scripted address and media source: a small WebM built here, served in windows.
import { describe, expect, it, vi } from 'vitest';

import { type StreamedVideo, VideoStreamPlayer, type VideoStreamPorts } from './stream-player';
import { CLUSTER_ID, FakeMediaSource, join, mediaSourcePorts, webmFixture } from './testing';
import { clusterOffsetAt, readCues, readWebmLayout } from './webm-index';

interface Answer {
  readonly status: number;
  readonly contentRange?: string;
  readonly body: Uint8Array;
}

function serveWindows(file: Uint8Array, windowBytes: number) {
  return (start: number): Answer => {
    const end = Math.min(file.length, start + windowBytes) - 1;
    return { status: 206, contentRange: `bytes ${start}-${end}/${file.length}`, body: file.slice(start, end + 1) };
  };
}

interface Scenario {
  readonly answer: (start: number) => Answer | Promise<Answer>;
  readonly supported?: boolean;
  readonly aheadSeconds?: number;
  /** The time ranges the buffer reports once it holds something. */
  readonly ranges?: [number, number][];
  readonly failAppends?: boolean;
}

function setup(options: Scenario) {
  const source = new FakeMediaSource({
    ...(options.ranges === undefined ? {} : { ranges: options.ranges }),
    ...(options.failAppends === undefined ? {} : { failAppends: options.failAppends }),
  });
  const starts: number[] = [];
  const errors: string[] = [];
  const ports: VideoStreamPorts = {
    fetch: async (_url, init) => {
      const range = new Headers(init.headers).get('Range') ?? '';
      const start = Number(/^bytes=(\d+)-$/.exec(range)?.[1]);
      starts.push(start);
      const answer = await options.answer(start);
      if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError');
      const headers = new Headers(answer.contentRange === undefined ? {} : { 'Content-Range': answer.contentRange });
      return {
        status: answer.status,
        headers,
        arrayBuffer: async () => answer.body.slice().buffer,
      } as unknown as Response;
    },
    ...mediaSourcePorts(source, options.supported ?? true),
  };
  const video = Object.assign(new EventTarget(), {
    currentTime: 0,
    src: '',
    dataset: {} as DOMStringMap,
  }) as unknown as StreamedVideo & EventTarget;
  const player = new VideoStreamPlayer(video, 'https://app.test/__media/play/token/video.webm', {
    ports,
    onError: (reason) => void errors.push(reason),
    aheadSeconds: options.aheadSeconds ?? 1000,
  });
  const buffer = () => source.buffers[0]!;
  const appendedBytes = () => join(...buffer().appended);
  return { player, source, video, starts, errors, buffer, appendedBytes };
}

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 5));

describe('the WebM index', () => {
  it('finds the codecs, the cue index and the cluster for a time', () => {
    const { file, clusterOffsets, cuesOffset } = webmFixture();
    expect(readWebmLayout(file.subarray(0, 40))).toBeNull();
    const layout = readWebmLayout(file)!;
    expect(layout).toMatchObject({ codecs: ['vp8'], cuesOffset });
    const cues = readCues(file.subarray(cuesOffset), layout);
    expect(cues.map((cue) => cue.clusterOffset)).toEqual(clusterOffsets);
    expect(clusterOffsetAt(cues, 7.5)).toBe(clusterOffsets[7]);
    expect(clusterOffsetAt(cues, 0)).toBe(clusterOffsets[0]);
  });
});

describe('VideoStreamPlayer', () => {
  it('fetches windows chained by Content-Range, appends the file in order and ends the stream after its last byte', async () => {
    const { file } = webmFixture();
    const { starts, source, video, appendedBytes, errors } = setup({ answer: serveWindows(file, 4096) });
    await vi.waitFor(() => expect(video.dataset.streamState).toBe('complete'));
    expect(starts).toEqual(Array.from({ length: Math.ceil(file.length / 4096) }, (_, i) => i * 4096));
    expect(source.types).toEqual(['video/webm; codecs="vp8"']);
    expect(appendedBytes()).toEqual(file);
    expect(source.ends).toBe(1);
    expect(errors).toEqual([]);
  });

  it('pauses while enough is buffered ahead, goes on as playback moves, and drops what lies far behind', async () => {
    const { file } = webmFixture();
    const { starts, video, buffer } = setup({ answer: serveWindows(file, 4096), aheadSeconds: 30, ranges: [[0, 50]] });
    await vi.waitFor(() => expect(buffer().appended.length).toBeGreaterThan(0));
    await settle();
    expect(starts).toEqual([0]);
    (video as { currentTime: number }).currentTime = 45;
    video.dispatchEvent(new Event('timeupdate'));
    await vi.waitFor(() => expect(starts.slice(0, 2)).toEqual([0, 4096]));
    await vi.waitFor(() => expect(buffer().removed).toEqual([[0, 15]]));
  });

  it('restarts at the cluster the cue index names when playback seeks outside the buffer', async () => {
    const { file, clusterOffsets, cuesOffset } = webmFixture();
    const { starts, video, buffer } = setup({ answer: serveWindows(file, 4096), aheadSeconds: 1, ranges: [[0, 2]] });
    await vi.waitFor(() => expect(buffer().appended.length).toBeGreaterThan(0));
    await settle();
    expect(starts).toEqual([0]);
    const appendsBefore = buffer().appended.length;
    (video as { currentTime: number }).currentTime = 7.5;
    video.dispatchEvent(new Event('seeking'));
    await vi.waitFor(() => expect(starts.slice(0, 3)).toEqual([0, cuesOffset, clusterOffsets[7]]));
    expect(buffer().aborts).toBe(1);
    await vi.waitFor(() => expect(buffer().appended.length).toBeGreaterThan(appendsBefore + 1));
    // The reset buffer gets the header again, up to the end of the track list, then the cluster.
    const header = buffer().appended[appendsBefore]!;
    expect(header).toEqual(file.subarray(0, readWebmLayout(file)!.headerEnd));
    const restarted = buffer().appended[appendsBefore + 1]!;
    expect(Array.from(restarted.subarray(0, 4))).toEqual(CLUSTER_ID);
    expect(restarted).toEqual(file.subarray(clusterOffsets[7]!, clusterOffsets[7]! + restarted.length));
  });

  it.each([
    {
      name: 'an answer other than 200 or 206',
      answer: () => ({ status: 404, body: new Uint8Array(0) }),
      reason: 'the stream answered 404',
    },
    {
      name: 'a range other than the one asked for',
      answer: (start: number) => ({
        status: 206,
        contentRange: `bytes ${start + 1}-${start + 10}/100000`,
        body: new Uint8Array(10),
      }),
      reason: 'the stream answered a range other than the one asked for',
    },
    {
      name: 'a file that is not WebM',
      answer: () => ({ status: 206, contentRange: 'bytes 0-15/16', body: new Uint8Array(16).fill(7) }),
      reason: 'a malformed WebM element',
    },
    {
      name: 'a file that ends before its track list',
      answer: (start: number) => ({
        status: 206,
        contentRange: `bytes ${start}-39/40`,
        body: webmFixture().file.slice(start, 40),
      }),
      reason: 'the WebM file ends before its track list',
    },
    {
      name: 'a type the media source refuses',
      supported: false,
      reason: 'the media source refuses video/webm; codecs="vp8"',
    },
    { name: 'an append the media source fails', failAppends: true, reason: 'appending to the media source failed' },
  ])(
    'ends the stream with an error on $name, and fetches no more',
    async ({ answer, supported, failAppends, reason }) => {
      const { file } = webmFixture();
      const served = serveWindows(file, 4096);
      const world = setup({
        answer: answer ?? served,
        ...(supported === undefined ? {} : { supported }),
        ...(failAppends === undefined ? {} : { failAppends }),
      });
      await vi.waitFor(() => expect(world.errors).toEqual([reason]));
      const fetched = world.starts.length;
      await settle();
      expect(world.starts).toHaveLength(fetched);
      expect(world.video.dataset.streamState).toBe('failed');
    },
  );

  it('stops fetching when it is stopped, and reports no error for the fetch it cut short', async () => {
    const { file } = webmFixture();
    let release: () => void = () => undefined;
    const answers = serveWindows(file, 4096);
    const world = setup({
      answer: (start) =>
        start === 0 ? answers(start) : new Promise<Answer>((resolve) => (release = () => resolve(answers(start)))),
    });
    await vi.waitFor(() => expect(world.starts).toHaveLength(2));
    world.player.stop();
    release();
    await settle();
    expect(world.starts).toHaveLength(2);
    expect(world.errors).toEqual([]);
    expect(world.video.dataset.streamState).toBe('stopped');
  });
});
