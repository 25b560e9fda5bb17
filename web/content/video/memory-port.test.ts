// A downloaded file answered in ranged windows, and the streaming player reading a whole WebM through it.
import { describe, expect, it } from 'vitest';

import { answerFromFile, memoryStreamPorts, memoryVideoName } from './memory-port';
import { type StreamedVideo, VideoStreamPlayer } from './stream-player';
import { FakeMediaSource, mediaSourcePorts, webmFixture } from './testing';

const FILE = Uint8Array.from({ length: 2500 }, (_, index) => index % 251);
const blob = () => new Blob([FILE], { type: 'video/webm' });

describe('answering ranged windows from memory', () => {
  it.each([
    { what: 'the first window', start: 0, contentRange: 'bytes 0-999/2500', bytes: [0, 1000] },
    { what: 'a window in the middle', start: 1000, contentRange: 'bytes 1000-1999/2500', bytes: [1000, 2000] },
    { what: 'the last, short window', start: 2000, contentRange: 'bytes 2000-2499/2500', bytes: [2000, 2500] },
    { what: 'the last byte alone', start: 2499, contentRange: 'bytes 2499-2499/2500', bytes: [2499, 2500] },
  ])('$what: 206 with its Content-Range and exactly those bytes', async ({ start, contentRange, bytes }) => {
    const answer = await answerFromFile(blob(), { headers: { Range: `bytes=${start}-` } }, 1000);
    expect(answer.status).toBe(206);
    expect(answer.headers.get('Content-Range')).toBe(contentRange);
    expect(new Uint8Array(await answer.arrayBuffer())).toEqual(FILE.slice(bytes[0], bytes[1]));
  });

  it.each([2500, 9000])('a range from %i, at or past the end, is 416 with the size', async (start) => {
    const answer = await answerFromFile(blob(), { headers: { Range: `bytes=${start}-` } }, 1000);
    expect(answer.status).toBe(416);
    expect(answer.headers.get('Content-Range')).toBe('bytes */2500');
  });

  it('answers a request without a range with the whole file, and a stopped read with an abort', async () => {
    const whole = await answerFromFile(blob(), {}, 1000);
    expect(whole.status).toBe(200);
    expect(new Uint8Array(await whole.arrayBuffer())).toEqual(FILE);
    const abort = new AbortController();
    abort.abort();
    await expect(
      answerFromFile(blob(), { headers: { Range: 'bytes=0-' }, signal: abort.signal }),
    ).rejects.toMatchObject({ name: 'AbortError' });
  });

  it.each([
    ['video/webm', 'video.webm'],
    ['video/webm; codecs="vp8,vorbis"', 'video.webm'],
    ['video/mp4', 'video.mp4'],
    ['video/quicktime', 'video.mp4'],
    ['video/x-m4v', 'video.mp4'],
    ['video/ogg', null],
    ['video/x-matroska', null],
  ])('%s is read as %s', (type, name) => {
    expect(memoryVideoName(type)).toBe(name);
  });
});

// --- the player reading a small WebM through the memory ports ---

describe('the streaming player on a file in memory', () => {
  it('appends the whole file window by window, the short last one included, and ends the stream', async () => {
    const { file } = webmFixture();
    const source = new FakeMediaSource({});
    const fetched: string[] = [];
    const base = { fetch: () => Promise.reject(new Error('no network')), ...mediaSourcePorts(source) };
    const memory = memoryStreamPorts(new Blob([file]), 1024, base);
    const ports = {
      ...memory,
      fetch: (url: string, init: RequestInit) => (
        fetched.push(new Headers(init.headers).get('Range') ?? ''),
        memory.fetch(url, init)
      ),
    };
    const video = Object.assign(new EventTarget(), {
      currentTime: 0,
      src: '',
      dataset: {} as DOMStringMap,
    }) as unknown as StreamedVideo;
    const errors: string[] = [];
    new VideoStreamPlayer(video, 'video.webm', { ports, onError: (reason) => void errors.push(reason) });
    for (let i = 0; i < 50 && video.dataset.streamState !== 'complete'; i += 1)
      await new Promise((resolve) => setTimeout(resolve, 2));
    expect(errors).toEqual([]);
    expect(video.dataset.streamState).toBe('complete');
    expect(source.ends).toBe(1);
    expect(fetched).toEqual(
      Array.from({ length: Math.ceil(file.length / 1024) }, (_, index) => `bytes=${index * 1024}-`),
    );
    const appended = source.buffers[0]!.appended.reduce((total, part) => total + part.length, 0);
    expect(appended).toBe(file.length);
  });
});
