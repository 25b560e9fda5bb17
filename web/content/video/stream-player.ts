// Plays a video session's address through a media source: ranged fetches, each starting where the last answer
// ended, appended to one source buffer. WebKitGTK's player cannot read the address itself without keeping the whole
// stream in a file on disk; a media source keeps the decrypted bytes in memory, and only a bounded stretch of them.
import { createMp4Format, createWebmFormat, type StreamBytes, type StreamFormat, type StreamSink } from './stream-formats';

export type VideoStreamState = 'starting' | 'streaming' | 'complete' | 'failed' | 'stopped';

/** The parts of the video element the player drives. */
export type StreamedVideo = Pick<HTMLVideoElement, 'currentTime' | 'src' | 'addEventListener' | 'removeEventListener'> & {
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

export class VideoStreamPlayer {
  private readonly m_video: StreamedVideo;
  private readonly m_url: string;
  private readonly m_options: VideoStreamOptions;
  private readonly m_ports: VideoStreamPorts;
  private readonly m_source: MediaSource;
  private readonly m_format: StreamFormat;
  private m_buffer: SourceBuffer | null = null;
  private m_state: VideoStreamState = 'starting';
  private m_next: number | null = 0;
  private m_size: number | null = null;
  /** Raised by every reposition: work begun under an older value is dropped. */
  private m_epoch = 0;
  private m_seekTarget: number | null = null;
  private m_fetch: AbortController | null = null;
  private m_pending: StreamBytes[] = [];
  private m_waiters: (() => void)[] = [];

  constructor(video: StreamedVideo, url: string, options: VideoStreamOptions) {
    this.m_video = video;
    this.m_url = url;
    this.m_options = options;
    this.m_ports = options.ports ?? browserStreamPorts;
    const sink: StreamSink = {
      open: (type, seconds) => this.openBuffer(type, seconds),
      append: (bytes) => void this.m_pending.push(bytes),
    };
    this.m_format = /\.webm(?:$|[?#])/i.test(url) ? createWebmFormat(sink) : createMp4Format(sink);
    this.m_source = this.m_ports.createMediaSource();
    const objectUrl = this.m_ports.createObjectUrl(this.m_source);
    this.m_source.addEventListener(
      'sourceopen',
      () => {
        this.m_ports.revokeObjectUrl(objectUrl);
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
    return this.m_state;
  }

  /** Stops fetching for good (the lightbox moved on or the session closed). */
  stop(): void {
    if (this.m_state === 'stopped' || this.m_state === 'failed') return;
    this.halt('stopped');
  }

  private readonly onSeeking = () => {
    const target = this.m_video.currentTime;
    if (!this.isBuffered(target)) {
      this.m_seekTarget = target;
      this.m_epoch += 1;
      this.m_fetch?.abort();
    }
    this.wake();
  };

  private readonly onTimeUpdate = () => this.wake();

  private setState(state: VideoStreamState) {
    this.m_state = state;
    this.m_video.dataset.streamState = state;
  }

  private halt(state: 'stopped' | 'failed') {
    this.setState(state);
    this.m_fetch?.abort();
    this.m_video.removeEventListener('seeking', this.onSeeking);
    this.m_video.removeEventListener('timeupdate', this.onTimeUpdate);
    for (const bytes of this.m_pending) bytes.fill(0);
    this.m_pending = [];
    this.wake();
  }

  private get ended(): boolean {
    return this.m_state === 'stopped' || this.m_state === 'failed';
  }

  private fail(error: unknown) {
    if (this.ended) return;
    this.halt('failed');
    this.m_options.onError(messageOf(error));
  }

  private wake() {
    const waiters = this.m_waiters;
    this.m_waiters = [];
    for (const resolve of waiters) resolve();
  }

  private nextEvent(): Promise<void> {
    return new Promise((resolve) => this.m_waiters.push(resolve));
  }

  private openBuffer(type: string, seconds: number | null) {
    if (this.m_buffer !== null) return;
    if (!this.m_ports.isTypeSupported(type)) throw new VideoStreamError(`the media source refuses ${type}`);
    this.m_buffer = this.m_source.addSourceBuffer(type);
    if (seconds !== null && Number.isNaN(this.m_source.duration)) this.m_source.duration = seconds;
  }

  private ranges(): { start: number; end: number }[] {
    const buffered = this.m_buffer?.buffered;
    const found: { start: number; end: number }[] = [];
    if (buffered === undefined) return found;
    for (let i = 0; i < buffered.length; i += 1) found.push({ start: buffered.start(i), end: buffered.end(i) });
    return found;
  }

  private isBuffered(seconds: number): boolean {
    return this.ranges().some((range) => range.start <= seconds && seconds < range.end);
  }

  private bufferedAhead(): number {
    const now = this.m_video.currentTime;
    const range = this.ranges().find((candidate) => candidate.start <= now && now <= candidate.end);
    return range === undefined ? 0 : range.end - now;
  }

  private async run() {
    try {
      while (!this.ended) {
        if (this.m_seekTarget !== null) await this.reposition();
        else if (this.m_next === null) {
          this.finish();
          await this.nextEvent();
        } else if (this.bufferedAhead() > (this.m_options.aheadSeconds ?? STREAM_AHEAD_SECONDS)) {
          await this.nextEvent();
        } else {
          await this.step(this.m_next);
        }
      }
    } catch (error: unknown) {
      this.fail(error);
    }
  }

  /** Fetches one window from `start`, hands it to the format and appends what the format made of it. */
  private async step(start: number) {
    const epoch = this.m_epoch;
    let window: Window;
    try {
      window = await this.fetchWindow(start);
    } catch (error: unknown) {
      if (this.ended || epoch !== this.m_epoch) return;
      throw error;
    }
    if (this.ended || epoch !== this.m_epoch) return;
    if (this.m_state === 'starting') this.setState('streaming');
    this.m_size = window.size;
    const next = this.m_format.take(window.bytes, window.start, window.size);
    await this.appendPending(epoch);
    if (this.ended || epoch !== this.m_epoch) return;
    this.m_next = next;
    await this.dropBehind();
  }

  private async reposition() {
    const target = this.m_seekTarget ?? 0;
    this.m_seekTarget = null;
    if (this.isBuffered(target)) return;
    const epoch = this.m_epoch;
    const offset = await this.m_format.restartAt(target, (start) => this.fetchWindow(start));
    if (this.ended || epoch !== this.m_epoch || offset === null) return;
    for (const bytes of this.m_pending) bytes.fill(0);
    this.m_pending = [];
    // The next bytes start a new cluster or fragment: whatever the parser held of the old position goes.
    if (this.m_buffer !== null && this.m_source.readyState === 'open') {
      await this.whenIdle();
      this.m_buffer.abort();
      const init = this.m_format.initSegment();
      if (init !== null) this.m_pending.push(init);
    }
    this.m_next = this.m_size !== null && offset >= this.m_size ? null : offset;
    if (this.m_state === 'complete') this.setState('streaming');
  }

  private finish() {
    if (this.m_state === 'complete') return;
    if (this.m_source.readyState === 'open' && this.m_buffer !== null && !this.m_buffer.updating) this.m_source.endOfStream();
    this.setState('complete');
  }

  private async fetchWindow(start: number): Promise<Window> {
    const abort = new AbortController();
    this.m_fetch = abort;
    const response = await this.m_ports.fetch(this.m_url, {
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
    const buffer = this.m_buffer;
    if (buffer === null || !buffer.updating) return Promise.resolve();
    return new Promise((resolve) => buffer.addEventListener('updateend', () => resolve(), { once: true }));
  }

  /** Runs one buffer operation and waits for it; an error event fails it. */
  private async update(operation: (buffer: SourceBuffer) => void, what: string): Promise<void> {
    const buffer = this.m_buffer;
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
    while (this.m_pending.length > 0 && !this.ended && epoch === this.m_epoch) {
      const bytes = this.m_pending.shift()!;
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

  private async dropBehind(keepSeconds = this.m_options.behindSeconds ?? STREAM_BEHIND_SECONDS) {
    const until = this.m_video.currentTime - keepSeconds;
    const first = this.ranges()[0];
    if (first === undefined || first.start >= until) return;
    await this.update((buffer) => buffer.remove(first.start, until), 'dropping played video');
  }
}

/** Starts streaming `url` into `video`. */
export function startVideoStream(video: StreamedVideo, url: string, options: VideoStreamOptions): VideoStreamPlayer {
  return new VideoStreamPlayer(video, url, options);
}
