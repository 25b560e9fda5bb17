// Just enough of a WebM file's structure to stream it: where the segment's data starts, which codecs its tracks
// use, where its cue index lies, and which cluster to restart from for a given time.

const EBML_HEADER = 0x1a45dfa3;
const SEGMENT = 0x18538067;
const SEEK_HEAD = 0x114d9b74;
const SEEK = 0x4dbb;
const SEEK_ID = 0x53ab;
const SEEK_POSITION = 0x53ac;
const INFO = 0x1549a966;
const TIMECODE_SCALE = 0x2ad7b1;
const TRACKS = 0x1654ae6b;
const TRACK_ENTRY = 0xae;
const CODEC_ID = 0x86;
const CUES = 0x1c53bb6b;
const CUE_POINT = 0xbb;
const CUE_TIME = 0xb3;
const CUE_TRACK_POSITIONS = 0xb7;
const CUE_CLUSTER_POSITION = 0xf1;
const CLUSTER = 0x1f43b675;

const DEFAULT_TIMECODE_SCALE_NS = 1_000_000;
const NANOSECONDS_PER_SECOND = 1e9;
const MAX_ID_BYTES = 4;
const MAX_SIZE_BYTES = 8;

/** Codec names of the container mapped to the names a media source takes. */
const CODEC_NAMES: Readonly<Record<string, string>> = {
  V_VP8: 'vp8',
  V_VP9: 'vp9',
  V_AV1: 'av01.0.08M.08',
  A_VORBIS: 'vorbis',
  A_OPUS: 'opus',
};

export interface WebmLayout {
  /** File offset of the segment's first child: cue and seek positions count from here. */
  readonly segmentDataStart: number;
  readonly codecs: readonly string[];
  /** File offset of the cue index, when the seek head names one. */
  readonly cuesOffset: number | null;
  readonly timecodeScaleNs: number;
  /** Where the track list ends: the bytes before it are the stream's initialisation segment. */
  readonly headerEnd: number;
}

export interface CuePoint {
  readonly seconds: number;
  /** File offset of the cluster that starts at or before this time. */
  readonly clusterOffset: number;
}

export class WebmFormatError extends Error {}

interface Element {
  readonly id: number;
  /** Offset of the element's data. */
  readonly dataStart: number;
  /** Data length; null for the "unknown size" the live form of a segment or cluster uses. */
  readonly size: number | null;
}

/** A variable-length number at `at`; null when the bytes end before it does. */
function readVint(
  bytes: Uint8Array,
  at: number,
  maxLength: number,
  keepMarker: boolean,
): { value: number; length: number } | null {
  const first = bytes[at];
  if (first === undefined) return null;
  let length = 1;
  while (length <= maxLength && (first & (0x80 >> (length - 1))) === 0) length += 1;
  if (length > maxLength) throw new WebmFormatError('a malformed WebM element');
  if (at + length > bytes.length) return null;
  const marker = 0x80 >> (length - 1);
  let value = keepMarker ? first : first & (marker - 1);
  let allOnes = value === marker - 1;
  for (let i = 1; i < length; i += 1) {
    const byte = bytes[at + i]!;
    allOnes &&= byte === 0xff;
    value = value * 256 + byte;
  }
  if (!keepMarker && allOnes) return { value: -1, length };
  return { value, length };
}

/** The element header at `at`, or null when the bytes end before it does. */
function readElement(bytes: Uint8Array, at: number): Element | null {
  const id = readVint(bytes, at, MAX_ID_BYTES, true);
  if (id === null) return null;
  const size = readVint(bytes, at + id.length, MAX_SIZE_BYTES, false);
  if (size === null) return null;
  return { id: id.value, dataStart: at + id.length + size.length, size: size.value < 0 ? null : size.value };
}

function readUint(bytes: Uint8Array, element: Element): number {
  let value = 0;
  for (let i = 0; i < (element.size ?? 0); i += 1) value = value * 256 + (bytes[element.dataStart + i] ?? 0);
  return value;
}

function readText(bytes: Uint8Array, element: Element): string {
  const raw = bytes.subarray(element.dataStart, element.dataStart + (element.size ?? 0));
  return new TextDecoder().decode(raw).replace(/\0+$/, '');
}

/** The children of the element spanning `start` to `end` (only those whose data lies wholly inside). */
function children(bytes: Uint8Array, start: number, end: number): Element[] {
  const found: Element[] = [];
  let at = start;
  while (at < end) {
    const element = readElement(bytes, at);
    if (element === null || element.size === null) break;
    const next = element.dataStart + element.size;
    if (next > end || next > bytes.length) break;
    found.push(element);
    at = next;
  }
  return found;
}

/**
 * Reads the layout from the file's first bytes. Returns null while the bytes end before the track list does; the
 * caller then asks again with more bytes.
 */
export function readWebmLayout(bytes: Uint8Array): WebmLayout | null {
  const header = readElement(bytes, 0);
  if (header === null) return null;
  if (header.id !== EBML_HEADER || header.size === null) throw new WebmFormatError('not a WebM file');
  const segment = readElement(bytes, header.dataStart + header.size);
  if (segment === null) return null;
  if (segment.id !== SEGMENT) throw new WebmFormatError('no segment after the WebM header');
  const segmentDataStart = segment.dataStart;
  let cuesOffset: number | null = null;
  let timecodeScaleNs = DEFAULT_TIMECODE_SCALE_NS;
  let at = segmentDataStart;
  for (;;) {
    const element = readElement(bytes, at);
    if (element === null) return null;
    if (element.id === CLUSTER) throw new WebmFormatError('the first cluster comes before the track list');
    if (element.size === null) throw new WebmFormatError('a header element of unknown size');
    const end = element.dataStart + element.size;
    if (end > bytes.length) return null;
    if (element.id === SEEK_HEAD) {
      for (const seek of children(bytes, element.dataStart, end).filter((child) => child.id === SEEK)) {
        const fields = children(bytes, seek.dataStart, seek.dataStart + (seek.size ?? 0));
        const id = fields.find((field) => field.id === SEEK_ID);
        const position = fields.find((field) => field.id === SEEK_POSITION);
        if (id !== undefined && position !== undefined && readUint(bytes, id) === CUES)
          cuesOffset = segmentDataStart + readUint(bytes, position);
      }
    } else if (element.id === INFO) {
      const scale = children(bytes, element.dataStart, end).find((child) => child.id === TIMECODE_SCALE);
      if (scale !== undefined) timecodeScaleNs = readUint(bytes, scale) || DEFAULT_TIMECODE_SCALE_NS;
    } else if (element.id === TRACKS) {
      const codecs: string[] = [];
      for (const entry of children(bytes, element.dataStart, end).filter((child) => child.id === TRACK_ENTRY)) {
        const codec = children(bytes, entry.dataStart, entry.dataStart + (entry.size ?? 0)).find(
          (child) => child.id === CODEC_ID,
        );
        if (codec === undefined) continue;
        const id = readText(bytes, codec);
        const name = CODEC_NAMES[id];
        if (name === undefined) throw new WebmFormatError(`unsupported codec ${id}`);
        codecs.push(name);
      }
      return { segmentDataStart, codecs, cuesOffset, timecodeScaleNs, headerEnd: end };
    }
    at = end;
  }
}

/** The length of the cue index starting at `bytes[0]`: its header and data, or null when the header is cut off. */
export function cuesLength(bytes: Uint8Array): number | null {
  const element = readElement(bytes, 0);
  if (element === null) return null;
  if (element.id !== CUES || element.size === null)
    throw new WebmFormatError('no cue index where the seek head points');
  return element.dataStart + element.size;
}

/** The cue points of a whole cue index element, in file order. */
export function readCues(bytes: Uint8Array, layout: WebmLayout): CuePoint[] {
  const element = readElement(bytes, 0);
  if (element === null || element.id !== CUES || element.size === null) throw new WebmFormatError('no cue index');
  const points: CuePoint[] = [];
  for (const point of children(bytes, element.dataStart, element.dataStart + element.size)) {
    if (point.id !== CUE_POINT) continue;
    const fields = children(bytes, point.dataStart, point.dataStart + (point.size ?? 0));
    const time = fields.find((field) => field.id === CUE_TIME);
    const positions = fields.find((field) => field.id === CUE_TRACK_POSITIONS);
    if (time === undefined || positions === undefined) continue;
    const cluster = children(bytes, positions.dataStart, positions.dataStart + (positions.size ?? 0)).find(
      (field) => field.id === CUE_CLUSTER_POSITION,
    );
    if (cluster === undefined) continue;
    points.push({
      seconds: (readUint(bytes, time) * layout.timecodeScaleNs) / NANOSECONDS_PER_SECOND,
      clusterOffset: layout.segmentDataStart + readUint(bytes, cluster),
    });
  }
  return points;
}

/** The cluster to restart from to play `seconds`: the last cue at or before it (the first when none is). */
export function clusterOffsetAt(cues: readonly CuePoint[], seconds: number): number | null {
  let chosen: CuePoint | null = null;
  for (const cue of cues) {
    if (cue.seconds <= seconds && (chosen === null || cue.seconds >= chosen.seconds)) chosen = cue;
  }
  return (chosen ?? cues[0] ?? null)?.clusterOffset ?? null;
}
