// Test doubles for the streaming player: a small WebM file built in memory, and a media source with its buffer
// that record what the player appends.
import type { VideoStreamPorts } from '../..';

// --- a WebM file of ten one-second clusters with a cue index at the end ---

function idBytes(id: number): number[] {
  const bytes: number[] = [];
  for (let value = id; value > 0; value = Math.floor(value / 256)) bytes.unshift(value % 256);
  return bytes;
}

function element(id: number, body: ArrayLike<number>): Uint8Array {
  const size = body.length;
  const sizeBytes = [0x01, 0, 0, 0, (size >>> 24) & 0xff, (size >>> 16) & 0xff, (size >>> 8) & 0xff, size & 0xff];
  return Uint8Array.from([...idBytes(id), ...sizeBytes, ...Array.from(body)]);
}

function uint(id: number, value: number): Uint8Array {
  const bytes = [0, 0, 0, 0, (value >>> 24) & 0xff, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
  return element(id, bytes);
}

export function join(...parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(parts.reduce((total, part) => total + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export const CLUSTER_ID = [0x1f, 0x43, 0xb6, 0x75];
const CLUSTER_COUNT = 10;

export function webmFixture(): { file: Uint8Array<ArrayBuffer>; clusterOffsets: number[]; cuesOffset: number } {
  const ebml = element(0x1a45dfa3, element(0x4282, new TextEncoder().encode('webm')));
  const seekHead = (cuesPosition: number) =>
    element(0x114d9b74, element(0x4dbb, join(element(0x53ab, [0x1c, 0x53, 0xbb, 0x6b]), uint(0x53ac, cuesPosition))));
  const info = element(0x1549a966, uint(0x2ad7b1, 1_000_000));
  const tracks = element(
    0x1654ae6b,
    element(0xae, join(uint(0xd7, 1), element(0x86, new TextEncoder().encode('V_VP8')))),
  );
  const clusters = Array.from({ length: CLUSTER_COUNT }, (_, second) =>
    element(0x1f43b675, join(uint(0xe7, second * 1000), element(0xec, new Uint8Array(1500 + second).fill(second)))),
  );
  const headLength = seekHead(0).length + info.length + tracks.length;
  const relative: number[] = [];
  let at = headLength;
  for (const cluster of clusters) {
    relative.push(at);
    at += cluster.length;
  }
  const cues = element(
    0x1c53bb6b,
    join(
      ...relative.map((position, second) =>
        element(0xbb, join(uint(0xb3, second * 1000), element(0xb7, join(uint(0xf7, 1), uint(0xf1, position))))),
      ),
    ),
  );
  const segment = element(0x18538067, join(seekHead(at), info, tracks, ...clusters, cues));
  const segmentDataStart = ebml.length + 12;
  return {
    file: join(ebml, segment),
    clusterOffsets: relative.map((position) => segmentDataStart + position),
    cuesOffset: segmentDataStart + at,
  };
}

// --- a scripted media source, element and address ---

export class FakeSourceBuffer extends EventTarget {
  updating = false;
  readonly appended: Uint8Array[] = [];
  readonly removed: [number, number][] = [];
  aborts = 0;
  failAppends = false;
  ranges: [number, number][] = [];

  /** What the buffer reports once something was appended. */
  get buffered(): TimeRanges {
    const ranges = this.appended.length === 0 ? [] : this.ranges;
    return {
      length: ranges.length,
      start: (i: number) => ranges[i]![0],
      end: (i: number) => ranges[i]![1],
    } as TimeRanges;
  }

  private finish(failed: boolean) {
    this.updating = true;
    setTimeout(() => {
      this.updating = false;
      if (failed) this.dispatchEvent(new Event('error'));
      this.dispatchEvent(new Event('updateend'));
    }, 0);
  }

  appendBuffer(bytes: Uint8Array) {
    this.appended.push(bytes.slice());
    this.finish(this.failAppends);
  }

  remove(start: number, end: number) {
    this.removed.push([start, end]);
    this.ranges = this.ranges.flatMap(([from, to]): [number, number][] =>
      to <= start || from >= end
        ? [[from, to]]
        : [
            ...(from < start ? [[from, start] as [number, number]] : []),
            ...(to > end ? [[end, to] as [number, number]] : []),
          ],
    );
    this.finish(false);
  }

  abort() {
    this.aborts += 1;
  }
}

export class FakeMediaSource extends EventTarget {
  readyState: 'closed' | 'open' | 'ended' = 'closed';
  duration = Number.NaN;
  readonly types: string[] = [];
  readonly buffers: FakeSourceBuffer[] = [];
  ends = 0;

  constructor(private readonly made: Partial<Pick<FakeSourceBuffer, 'ranges' | 'failAppends'>>) {
    super();
  }

  addSourceBuffer(type: string) {
    this.types.push(type);
    const buffer = Object.assign(new FakeSourceBuffer(), this.made);
    this.buffers.push(buffer);
    return buffer;
  }

  endOfStream() {
    this.readyState = 'ended';
    this.ends += 1;
  }
}

/** The media source side of the ports: hands out the source and opens it once the player has its address. */
export function mediaSourcePorts(source: FakeMediaSource, supported = true): Omit<VideoStreamPorts, 'fetch'> {
  return {
    createMediaSource: () => source as unknown as MediaSource,
    isTypeSupported: () => supported,
    createObjectUrl: () => {
      setTimeout(() => {
        source.readyState = 'open';
        source.dispatchEvent(new Event('sourceopen'));
      }, 0);
      return 'blob:stream';
    },
    revokeObjectUrl: () => undefined,
  };
}
