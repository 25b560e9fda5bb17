// Plays a video session's address through a media source: ranged fetches, each starting where the last answer
// ended, appended to one source buffer. WebKitGTK's player cannot read the address itself without keeping the whole
// stream in a file on disk; a media source keeps the decrypted bytes in memory, and only a bounded stretch of them.
import type { StreamBytes, StreamFormat, StreamSink } from './stream-formats';

export type VideoStreamState = 'starting' | 'streaming' | 'complete' | 'failed' | 'stopped';

/** The parts of the video element the player drives. */
export type StreamedVideo = Pick<
  HTMLVideoElement,
  'currentTime' | 'src' | 'addEventListener' | 'removeEventListener'
> & {
  readonly dataset: DOMStringMap;
};

export interface VideoStreamPorts {
  fetch(url: string, init: RequestInit): Promise<Response>;
  createMediaSource(): MediaSource;
  isTypeSupported(type: string): boolean;
  createObjectUrl(source: MediaSource): string;
  revokeObjectUrl(url: string): void;
}

export interface VideoStreamOptions {
  /** Called once when the stream cannot go on; the player has stopped by then. */
  onError(reason: string): void;
  readonly ports?: VideoStreamPorts;
  /** Fetching pauses while this much is buffered ahead of the playing position. */
  readonly aheadSeconds?: number;
  /** What lies further behind the playing position than this is dropped from the buffer. */
  readonly behindSeconds?: number;
}

export const STREAM_AHEAD_SECONDS = 30;
export const STREAM_BEHIND_SECONDS = 30;
const HTTP_OK = 200;
const HTTP_PARTIAL = 206;
const CONTENT_RANGE = /^bytes (\d+)-(\d+)\/(\d+)$/;

export class VideoStreamError extends Error {}

export const browserStreamPorts: VideoStreamPorts = {
  fetch: (url, init) => fetch(url, init),
  createMediaSource: () => new MediaSource(),
  isTypeSupported: (type) => typeof MediaSource !== 'undefined' && MediaSource.isTypeSupported(type),
  createObjectUrl: (source) => URL.createObjectURL(source),
  revokeObjectUrl: (url) => URL.revokeObjectURL(url),
};

/** Whether this page can stream at all. */
export function canStreamVideo(): boolean {
  return typeof MediaSource !== 'undefined';
}

interface Window {
  readonly bytes: StreamBytes;
  readonly start: number;
  readonly size: number;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The containers' readers (the MP4 one is most of the video code) come in a chunk of their own, fetched when a video
// starts to play, so that a start of the application does not load them.
async function loadFormat(url: string, sink: StreamSink): Promise<StreamFormat> {
  const { createMp4Format, createWebmFormat } = await import('./stream-formats');
  return /\.webm(?:$|[?#])/i.test(url) ? createWebmFormat(sink) : createMp4Format(sink);
}

export class VideoStreamPlayer {
  private readonly video: StreamedVideo;
  private readonly url: string;
  private readonly options: VideoStreamOptions;
  private readonly ports: VideoStreamPorts;
  private readonly source: MediaSource;
  private readonly format: Promise<StreamFormat>;
  private buffer: SourceBuffer | null = null;
  private currentState: VideoStreamState = 'starting';
  private next: number | null = 0;
  private size: number | null = null;
  /** Raised by every reposition: work begun under an older value is dropped. */
  private epoch = 0;
  private seekTarget: number | null = null;
  private fetch: AbortController | null = null;
  private pending: StreamBytes[] = [];
  private waiters: (() => void)[] = [];

  constructor(video: StreamedVideo, url: string, options: VideoStreamOptions) {
    this.video = video;
    this.url = url;
    this.options = options;
    this.ports = options.ports ?? browserStreamPorts;
    const sink: StreamSink = {
      open: (type, seconds) => this.openBuffer(type, seconds),
      append: (bytes) => void this.pending.push(bytes),
    };
    this.format = loadFormat(url, sink);
    // A failure to load it is reported by the run, once the media source is open.
    this.format.catch(() => undefined);
    this.source = this.ports.createMediaSource();
    const objectUrl = this.ports.createObjectUrl(this.source);
    this.source.addEventListener(
      'sourceopen',
      () => {
        this.ports.revokeObjectUrl(objectUrl);
        void this.run();
      },
      { once: true },
    );
    video.addEventListener('seeking', this.onSeeking);
    video.addEventListener('timeupdate', this.onTimeUpdate);
    this.setState('starting');
    video.src = objectUrl;
  }

  get state(): VideoStreamState {
    return this.currentState;
  }

  /** Stops fetching for good (the lightbox moved on or the session closed). */
  stop(): void {
    if (this.currentState === 'stopped' || this.currentState === 'failed') return;
    this.halt('stopped');
  }

  private readonly onSeeking = () => {
    const target = this.video.currentTime;
    if (!this.isBuffered(target)) {
      this.seekTarget = target;
      this.epoch += 1;
      this.fetch?.abort();
    }
    this.wake();
  };

  private readonly onTimeUpdate = () => this.wake();

  private setState(state: VideoStreamState) {
    this.currentState = state;
    this.video.dataset.streamState = state;
  }

  private halt(state: 'stopped' | 'failed') {
    this.setState(state);
    this.fetch?.abort();
    this.video.removeEventListener('seeking', this.onSeeking);
    this.video.removeEventListener('timeupdate', this.onTimeUpdate);
    for (const bytes of this.pending) bytes.fill(0);
    this.pending = [];
    this.wake();
  }

  private get ended(): boolean {
    return this.currentState === 'stopped' || this.currentState === 'failed';
  }

  private fail(error: unknown) {
    if (this.ended) return;
    this.halt('failed');
    this.options.onError(messageOf(error));
  }

  private wake() {
    const waiters = this.waiters;
    this.waiters = [];
    for (const resolve of waiters) resolve();
  }

  private nextEvent(): Promise<void> {
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private openBuffer(type: string, seconds: number | null) {
    if (this.buffer !== null) return;
    if (!this.ports.isTypeSupported(type)) throw new VideoStreamError(`the media source refuses ${type}`);
    this.buffer = this.source.addSourceBuffer(type);
    if (seconds !== null && Number.isNaN(this.source.duration)) this.source.duration = seconds;
  }

  private ranges(): { start: number; end: number }[] {
    const buffered = this.buffer?.buffered;
    const found: { start: number; end: number }[] = [];
    if (buffered === undefined) return found;
    for (let i = 0; i < buffered.length; i += 1) found.push({ start: buffered.start(i), end: buffered.end(i) });
    return found;
  }

  private isBuffered(seconds: number): boolean {
    return this.ranges().some((range) => range.start <= seconds && seconds < range.end);
  }

  private bufferedAhead(): number {
    const now = this.video.currentTime;
    const range = this.ranges().find((candidate) => candidate.start <= now && now <= candidate.end);
    return range === undefined ? 0 : range.end - now;
  }

  private async run() {
    try {
      const format = await this.format;
      while (!this.ended) {
        if (this.seekTarget !== null) await this.reposition(format);
        else if (this.next === null) {
          this.finish();
          await this.nextEvent();
        } else if (this.bufferedAhead() > (this.options.aheadSeconds ?? STREAM_AHEAD_SECONDS)) {
          await this.nextEvent();
        } else {
          await this.step(format, this.next);
        }
      }
    } catch (error: unknown) {
      this.fail(error);
    }
  }

  /** Fetches one window from `start`, hands it to the format and appends what the format made of it. */
  private async step(format: StreamFormat, start: number) {
    const epoch = this.epoch;
    let window: Window;
    try {
      window = await this.fetchWindow(start);
    } catch (error: unknown) {
      if (this.ended || epoch !== this.epoch) return;
      throw error;
    }
    if (this.ended || epoch !== this.epoch) return;
    if (this.currentState === 'starting') this.setState('streaming');
    this.size = window.size;
    const next = format.take(window.bytes, window.start, window.size);
    await this.appendPending(epoch);
    if (this.ended || epoch !== this.epoch) return;
    this.next = next;
    await this.dropBehind();
  }

  private async reposition(format: StreamFormat) {
    const target = this.seekTarget ?? 0;
    this.seekTarget = null;
    if (this.isBuffered(target)) return;
    const epoch = this.epoch;
    const offset = await format.restartAt(target, (start) => this.fetchWindow(start));
    if (this.ended || epoch !== this.epoch || offset === null) return;
    for (const bytes of this.pending) bytes.fill(0);
    this.pending = [];
    // The next bytes start a new cluster or fragment: whatever the parser held of the old position goes.
    if (this.buffer !== null && this.source.readyState === 'open') {
      await this.whenIdle();
      this.buffer.abort();
      const init = format.initSegment();
      if (init !== null) this.pending.push(init);
    }
    this.next = this.size !== null && offset >= this.size ? null : offset;
    if (this.currentState === 'complete') this.setState('streaming');
  }

  private finish() {
    if (this.currentState === 'complete') return;
    if (this.source.readyState === 'open' && this.buffer !== null && !this.buffer.updating) this.source.endOfStream();
    this.setState('complete');
  }

  private async fetchWindow(start: number): Promise<Window> {
    const abort = new AbortController();
    this.fetch = abort;
    const response = await this.ports.fetch(this.url, {
      headers: { Range: `bytes=${start}-` },
      cache: 'no-store',
      signal: abort.signal,
    });
    if (response.status !== HTTP_PARTIAL && response.status !== HTTP_OK)
      throw new VideoStreamError(`the stream answered ${response.status}`);
    const body = new Uint8Array(await response.arrayBuffer());
    if (response.status === HTTP_OK) return { bytes: body.subarray(start), start, size: body.length };
    const match = CONTENT_RANGE.exec(response.headers.get('Content-Range') ?? '');
    const [first, last, size] = match === null ? [] : match.slice(1).map(Number);
    if (first !== start || last === undefined || size === undefined || body.length !== last - first + 1 || last >= size)
      throw new VideoStreamError('the stream answered a range other than the one asked for');
    return { bytes: body, start, size };
  }

  private whenIdle(): Promise<void> {
    const buffer = this.buffer;
    if (buffer === null || !buffer.updating) return Promise.resolve();
    return new Promise((resolve) => buffer.addEventListener('updateend', () => resolve(), { once: true }));
  }

  /** Runs one buffer operation and waits for it; an error event fails it. */
  private async update(operation: (buffer: SourceBuffer) => void, what: string): Promise<void> {
    const buffer = this.buffer;
    if (buffer === null) return;
    await this.whenIdle();
    await new Promise<void>((resolve, reject) => {
      let failed = false;
      const onError = () => (failed = true);
      buffer.addEventListener('error', onError, { once: true });
      buffer.addEventListener(
        'updateend',
        () => {
          buffer.removeEventListener('error', onError);
          if (failed) reject(new VideoStreamError(`${what} failed`));
          else resolve();
        },
        { once: true },
      );
      try {
        operation(buffer);
      } catch (error: unknown) {
        buffer.removeEventListener('error', onError);
        reject(error);
      }
    });
  }

  private async appendPending(epoch: number) {
    while (this.pending.length > 0 && !this.ended && epoch === this.epoch) {
      const bytes = this.pending.shift()!;
      try {
        await this.appendOnce(bytes);
      } finally {
        // The media source keeps its own copy.
        bytes.fill(0);
      }
    }
  }

  private async appendOnce(bytes: StreamBytes) {
    try {
      await this.update((buffer) => buffer.appendBuffer(bytes), 'appending to the media source');
    } catch (error: unknown) {
      if (!(error instanceof DOMException && error.name === 'QuotaExceededError')) throw error;
      // The buffer is full: drop what has been played and try once more.
      await this.dropBehind(0);
      await this.update((buffer) => buffer.appendBuffer(bytes), 'appending to the media source');
    }
  }

  private async dropBehind(keepSeconds = this.options.behindSeconds ?? STREAM_BEHIND_SECONDS) {
    const until = this.video.currentTime - keepSeconds;
    const first = this.ranges()[0];
    if (first === undefined || first.start >= until) return;
    await this.update((buffer) => buffer.remove(first.start, until), 'dropping played video');
  }
}

/** Starts streaming `url` into `video`. */
export function startVideoStream(video: StreamedVideo, url: string, options: VideoStreamOptions): VideoStreamPlayer {
  return new VideoStreamPlayer(video, url, options);
}
