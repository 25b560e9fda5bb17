// Names the codec of an MP4 or QuickTime file from its sample descriptions, reading only the 16-byte headers of
// the top-level boxes and the "moov" box itself, never the media data.

export type VideoCodec = 'hevc' | 'h264' | 'av1' | 'vp9';

const CODEC_OF_ENTRY: Readonly<Record<string, VideoCodec>> = {
  hvc1: 'hevc',
  hev1: 'hevc',
  dvh1: 'hevc',
  dvhe: 'hevc',
  avc1: 'h264',
  avc3: 'h264',
  av01: 'av1',
  vp09: 'vp9',
};

const BOX_HEADER_BYTES = 8;
const LARGE_BOX_HEADER_BYTES = 16;
const TRACK_PATH = ['mdia', 'minf', 'stbl', 'stsd'] as const;

interface Box {
  readonly type: string;
  /** Offsets into the buffer being read, or into the file for top-level boxes. */
  readonly contentStart: number;
  readonly end: number;
}

function fourCC(view: DataView, at: number): string {
  return String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));
}

// Reads one box header at `offset`, the box bounded by `limit`; null when the header does not fit or the size
// is below the header or runs past the limit.
function readBox(view: DataView, headerAt: number, offset: number, limit: number): Box | null {
  if (limit - offset < BOX_HEADER_BYTES || view.byteLength - headerAt < BOX_HEADER_BYTES) return null;
  let size = view.getUint32(headerAt);
  let header = BOX_HEADER_BYTES;
  if (size === 1) {
    if (view.byteLength - headerAt < LARGE_BOX_HEADER_BYTES) return null;
    // Past 2^53 the number is inexact, but such a size is past any real end anyway.
    size = Number(view.getBigUint64(headerAt + 8));
    header = LARGE_BOX_HEADER_BYTES;
  } else if (size === 0) {
    size = limit - offset;
  }
  if (size < header || offset + size > limit) return null;
  return { type: fourCC(view, headerAt + 4), contentStart: offset + header, end: offset + size };
}

function children(view: DataView, parent: Pick<Box, 'contentStart' | 'end'>): Box[] {
  const found: Box[] = [];
  let offset = parent.contentStart;
  for (;;) {
    const box = readBox(view, offset, offset, parent.end);
    if (box === null) return found;
    found.push(box);
    offset = box.end;
  }
}

function sampleEntryCodecs(view: DataView, stsd: Box): VideoCodec[] {
  // Version and flags (4 bytes), then the entry count; the entries follow it.
  if (stsd.end - stsd.contentStart < 8) return [];
  const count = view.getUint32(stsd.contentStart + 4);
  const codecs: VideoCodec[] = [];
  let offset = stsd.contentStart + 8;
  for (let index = 0; index < count; index += 1) {
    const entry = readBox(view, offset, offset, stsd.end);
    if (entry === null) break;
    const codec = CODEC_OF_ENTRY[entry.type];
    if (codec !== undefined) codecs.push(codec);
    offset = entry.end;
  }
  return codecs;
}

function codecOfMovie(moov: DataView): VideoCodec | null {
  const collected: VideoCodec[] = [];
  for (const trak of children(moov, { contentStart: 0, end: moov.byteLength })) {
    if (trak.type !== 'trak') continue;
    let box: Box | undefined = trak;
    for (const type of TRACK_PATH) box = box && children(moov, box).find((child) => child.type === type);
    if (box === undefined) continue;
    for (const codec of sampleEntryCodecs(moov, box)) if (!collected.includes(codec)) collected.push(codec);
  }
  if (collected.includes('hevc')) return 'hevc';
  return collected[0] ?? null;
}

/** The video codec of an MP4 or QuickTime file, or null when it has none that is known or cannot be read. */
export async function probeMp4Codec(file: Blob & { readonly name?: string }): Promise<VideoCodec | null> {
  if ((file.name ?? '').toLowerCase().endsWith('.webm') || file.type.startsWith('video/webm')) return null;
  if (file.size < BOX_HEADER_BYTES) return null;
  try {
    let offset = 0;
    while (file.size - offset >= BOX_HEADER_BYTES) {
      const header = new DataView(await file.slice(offset, offset + LARGE_BOX_HEADER_BYTES).arrayBuffer());
      const box = readBox(header, 0, offset, file.size);
      if (box === null) return null;
      if (box.type === 'moov') {
        return codecOfMovie(new DataView(await file.slice(box.contentStart, box.end).arrayBuffer()));
      }
      offset = box.end;
    }
    return null;
  } catch {
    return null;
  }
}
