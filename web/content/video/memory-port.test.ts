// A downloaded file answered in ranged windows, and the streaming player reading a whole WebM through it.
import { describe, expect, it } from 'vitest';

import { answerFromFile, memoryStreamPorts, memoryVideoName } from './memory-port';
import { type StreamedVideo, VideoStreamPlayer } from './stream-player';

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
    await expect(answerFromFile(blob(), { headers: { Range: 'bytes=0-' }, signal: abort.signal })).rejects.toMatchObject({ name: 'AbortError' });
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

function element(id: number[], body: ArrayLike<number>): number[] {
  const size = body.length;
  return [...id, 0x01, 0, 0, 0, (size >>> 24) & 0xff, (size >>> 16) & 0xff, (size >>> 8) & 0xff, size & 0xff, ...Array.from(body)];
}

function smallWebm(clusterBytes: number, clusters: number): Uint8Array<ArrayBuffer> {
  const ebml = element([0x1a, 0x45, 0xdf, 0xa3], element([0x42, 0x82], [...new TextEncoder().encode('webm')]));
  const tracks = element([0x16, 0x54, 0xae, 0x6b], element([0xae], element([0x86], [...new TextEncoder().encode('V_VP8')])));
  const body = Array.from({ length: clusters }, (_, index) => element([0x1f, 0x43, 0xb6, 0x75], new Array<number>(clusterBytes).fill(index + 1))).flat();
  return Uint8Array.from([...ebml, ...element([0x18, 0x53, 0x80, 0x67], [...tracks, ...body])]);
}

class RecordingBuffer extends EventTarget {
  updating = false;
  readonly appended: Uint8Array[] = [];
  readonly buffered = { length: 0, start: () => 0, end: () => 0 } as unknown as TimeRanges;
  appendBuffer(bytes: Uint8Array) {
    this.appended.push(bytes.slice());
    this.updating = true;
    setTimeout(() => {
      this.updating = false;
      this.dispatchEvent(new Event('updateend'));
    }, 0);
  }
  remove() {}
  abort() {}
}

class RecordingSource extends EventTarget {
  readyState = 'closed';
  duration = Number.NaN;
  ends = 0;
  readonly buffer = new RecordingBuffer();
  addSourceBuffer() {
    return this.buffer;
  }
  endOfStream() {
    this.readyState = 'ended';
    this.ends += 1;
  }
}

describe('the streaming player on a file in memory', () => {
  it('appends the whole file window by window, the short last one included, and ends the stream', async () => {
    const file = smallWebm(700, 5);
    const source = new RecordingSource();
    const fetched: string[] = [];
    const base = {
      fetch: () => Promise.reject(new Error('no network')),
      createMediaSource: () => source as unknown as MediaSource,
      isTypeSupported: () => true,
      createObjectUrl: () => {
        setTimeout(() => {
          source.readyState = 'open';
          source.dispatchEvent(new Event('sourceopen'));
        }, 0);
        return 'blob:memory';
      },
      revokeObjectUrl: () => undefined,
    };
    const memory = memoryStreamPorts(new Blob([file]), 1024, base);
    const ports = { ...memory, fetch: (url: string, init: RequestInit) => (fetched.push(new Headers(init.headers).get('Range') ?? ''), memory.fetch(url, init)) };
    const video = Object.assign(new EventTarget(), { currentTime: 0, src: '', dataset: {} as DOMStringMap }) as unknown as StreamedVideo;
    const errors: string[] = [];
    new VideoStreamPlayer(video, 'video.webm', { ports, onError: (reason) => void errors.push(reason) });
    for (let i = 0; i < 50 && video.dataset.streamState !== 'complete'; i += 1) await new Promise((resolve) => setTimeout(resolve, 2));
    expect(errors).toEqual([]);
    expect(video.dataset.streamState).toBe('complete');
    expect(source.ends).toBe(1);
    expect(fetched).toEqual(Array.from({ length: Math.ceil(file.length / 1024) }, (_, index) => `bytes=${index * 1024}-`));
    const appended = source.buffer.appended.reduce((total, part) => total + part.length, 0);
    expect(appended).toBe(file.length);
  });
});
