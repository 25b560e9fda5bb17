// The two containers a stream can carry, each turned into what a media source takes: WebM as it comes (it already
// is a stream of clusters), MP4 and QuickTime cut into fragments here, since their sample index may sit at the end.
import { createFile, Log, MP4BoxBuffer, type Movie } from 'mp4box';

import { clusterOffsetAt, type CuePoint, cuesLength, readCues, readWebmLayout, type WebmLayout } from './webm-index';

/** Bytes of the stream, always over a plain (not shared) buffer, as a media source takes them. */
export type StreamBytes = Uint8Array<ArrayBuffer>;

/** Where a format's output goes: the media source's one buffer. */
export interface StreamSink {
  /** Opens the buffer with this type (and the duration, when the container tells it); throws when it is refused. */
  open(type: string, durationSeconds: number | null): void;
  /** Queues bytes for the buffer, in order. */
  append(bytes: StreamBytes): void;
}

/** Fetches the bytes of the file from `start` on (one window). */
export type FetchFrom = (start: number) => Promise<{ readonly bytes: StreamBytes; readonly start: number }>;

export interface StreamFormat {
  /** Takes the bytes fetched from `start` of a file of `size` bytes; answers where to fetch next (null: done). */
  take(bytes: StreamBytes, start: number, size: number): number | null;
  /** Where to fetch from to play `seconds`, which is not buffered; null when this format cannot tell. */
  restartAt(seconds: number, fetchFrom: FetchFrom): Promise<number | null>;
  /**
   * A copy of the initialisation segment, once known. WebKitGTK's media source rebuilds its demuxer when a buffer
   * is reset, so a reset buffer gets it again before the media that follows.
   */
  initSegment(): StreamBytes | null;
}

export class StreamFormatError extends Error {}

// The track list comes first in every WebM file we make or accept; a file whose first megabytes hold none is not
// one we can stream.
const WEBM_HEADER_LIMIT_BYTES = 4 * 1024 * 1024;
const WEBM_CUES_LIMIT_BYTES = 8 * 1024 * 1024;

function concat(first: StreamBytes, second: StreamBytes): StreamBytes {
  const joined = new Uint8Array(first.length + second.length);
  joined.set(first);
  joined.set(second, first.length);
  return joined;
}

export function createWebmFormat(sink: StreamSink): StreamFormat {
  let header: StreamBytes | null = new Uint8Array(0);
  let layout: WebmLayout | null = null;
  let cues: CuePoint[] | null = null;
  let init: StreamBytes | null = null;

  return {
    initSegment: () => init?.slice() ?? null,

    take(bytes, start, size) {
      if (header !== null) {
        if (start !== header.length) throw new StreamFormatError('the WebM header arrived out of order');
        header = concat(header, bytes);
        layout = readWebmLayout(header);
        if (layout === null) {
          if (header.length > WEBM_HEADER_LIMIT_BYTES)
            throw new StreamFormatError('no WebM track list in the first bytes');
        } else {
          sink.open(`video/webm; codecs="${layout.codecs.join(',')}"`, null);
          init = header.slice(0, layout.headerEnd);
          sink.append(header);
          header = null;
        }
      } else {
        sink.append(bytes);
      }
      const next = start + bytes.length;
      if (next < size) return next;
      if (layout === null) throw new StreamFormatError('the WebM file ends before its track list');
      return null;
    },

    async restartAt(seconds, fetchFrom) {
      if (layout === null || layout.cuesOffset === null) return null;
      if (cues === null) {
        let index: StreamBytes = new Uint8Array(0);
        let wanted: number | null = null;
        while (wanted === null || index.length < wanted) {
          const window = await fetchFrom(layout.cuesOffset + index.length);
          if (window.bytes.length === 0) throw new StreamFormatError('the cue index ends early');
          index = concat(index, window.bytes);
          wanted ??= cuesLength(index);
          if (index.length > WEBM_CUES_LIMIT_BYTES) throw new StreamFormatError('the cue index is too large');
        }
        cues = readCues(index.subarray(0, wanted), layout);
      }
      return clusterOffsetAt(cues, seconds);
    },
  };
}

// Fragments of about a second at common frame rates keep appends small and seeks close.
const SAMPLES_PER_FRAGMENT = 30;

function movieType(movie: Movie): { type: string; trackIds: number[] } {
  const tracks = [...movie.videoTracks, ...movie.audioTracks];
  if (movie.videoTracks.length === 0) throw new StreamFormatError('the movie has no video track');
  return {
    type: `video/mp4; codecs="${tracks.map((track) => track.codec).join(',')}"`,
    trackIds: tracks.map((track) => track.id),
  };
}

export function createMp4Format(sink: StreamSink): StreamFormat {
  Log.setLogLevel(Log.error);
  const file = createFile();
  let trackIds: number[] = [];
  const finished = new Set<number>();
  let failure: Error | null = null;
  let init: StreamBytes | null = null;

  file.onError = (_module, message) => {
    failure = new StreamFormatError(message);
  };
  file.onReady = (movie) => {
    try {
      const chosen = movieType(movie);
      trackIds = chosen.trackIds;
      const seconds = movie.timescale > 0 ? movie.duration / movie.timescale : 0;
      sink.open(chosen.type, seconds > 0 ? seconds : null);
      for (const id of trackIds) file.setSegmentOptions(id, null, { nbSamples: SAMPLES_PER_FRAGMENT });
      const initialisation = file.initializeSegmentation();
      if (!('buffer' in initialisation)) throw new StreamFormatError('no initialisation segment');
      const segment = new Uint8Array(initialisation.buffer);
      init = segment.slice();
      sink.append(segment);
      file.start();
    } catch (error: unknown) {
      failure = error instanceof Error ? error : new StreamFormatError(String(error));
    }
  };
  file.onSegment = (id, _user, buffer, nextSample, last) => {
    sink.append(new Uint8Array(buffer));
    file.releaseUsedSamples(id, nextSample);
    if (last) finished.add(id);
  };

  return {
    initSegment: () => init?.slice() ?? null,

    take(bytes, start, size) {
      const copy = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
      const next = file.appendBuffer(MP4BoxBuffer.fromArrayBuffer(copy, start));
      if (failure !== null) throw failure;
      const ready = trackIds.length > 0;
      if (ready && trackIds.every((id) => finished.has(id))) return null;
      if (next === undefined || next >= size) {
        if (!ready) throw new StreamFormatError('no movie header in the file');
        file.flush();
        return null;
      }
      return next;
    },

    async restartAt(seconds) {
      if (trackIds.length === 0) return null;
      finished.clear();
      return file.seek(seconds, true).offset;
    },
  };
}
