// The streaming player in the real web view, on a real media source: the file the driver chose is served by a
// fetch of this page's own that answers ranged requests as a video session's address does (206, Content-Range,
// at most one window per answer), so the player's side is proven without a host session.
import { startVideoStream, type VideoStreamPorts, type VideoStreamState } from '../content';
import { BENCH_FILE_INPUT_ID } from './benchmark-cases';

/** The id of the stream view's video element. */
export const BENCH_STREAM_VIDEO_ID = 'bench-stream-video';

// Two chunks of 64 KiB, the smallest window a session answers with.
const WINDOW_BYTES = 128 * 1024;
const PLAY_PAST_SECONDS = 3;
const SEEK_FRACTION = 0.8;
const WAIT_LIMIT_MS = 20_000;

interface StreamArgs {
  readonly name: string;
}

function until<T>(what: string, check: () => T | null, element: HTMLVideoElement): Promise<T> {
  return new Promise((resolve, reject) => {
    const events = ['timeupdate', 'seeked', 'playing', 'loadeddata', 'error', 'progress'];
    const timer = setTimeout(() => finish(() => reject(new Error(`timed out waiting for ${what}`))), WAIT_LIMIT_MS);
    const poll = setInterval(() => test(), 100);
    const finish = (done: () => void) => {
      clearTimeout(timer);
      clearInterval(poll);
      for (const name of events) element.removeEventListener(name, test);
      done();
    };
    function test() {
      const value = check();
      if (value !== null) finish(() => resolve(value));
    }
    for (const name of events) element.addEventListener(name, test);
    test();
  });
}

async function playChosenFile(args: unknown): Promise<unknown> {
  const { name } = args as StreamArgs;
  const input = document.getElementById(BENCH_FILE_INPUT_ID);
  const file = input instanceof HTMLInputElement ? input.files?.[0] : undefined;
  if (file === undefined) throw new Error('no file was chosen');
  const video = document.getElementById(BENCH_STREAM_VIDEO_ID);
  if (!(video instanceof HTMLVideoElement)) throw new Error('no video element in the view');
  const bytes = new Uint8Array(await file.arrayBuffer());
  const starts: number[] = [];
  const ports: VideoStreamPorts = {
    fetch: async (_url, init) => {
      const range = new Headers(init.headers).get('Range') ?? '';
      const start = Number(/^bytes=(\d+)-$/.exec(range)?.[1] ?? Number.NaN);
      starts.push(start);
      if (!(start < bytes.length))
        return new Response(null, { status: 416, headers: { 'Content-Range': `bytes */${bytes.length}` } });
      const end = Math.min(bytes.length, start + WINDOW_BYTES) - 1;
      return new Response(bytes.slice(start, end + 1), {
        status: 206,
        headers: { 'Content-Range': `bytes ${start}-${end}/${bytes.length}`, 'Cache-Control': 'no-store' },
      });
    },
    createMediaSource: () => new MediaSource(),
    isTypeSupported: (type) => MediaSource.isTypeSupported(type),
    createObjectUrl: (source) => URL.createObjectURL(source),
    revokeObjectUrl: (url) => URL.revokeObjectURL(url),
  };
  const errors: string[] = [];
  const events: string[] = [];
  for (const name of [
    'emptied',
    'abort',
    'error',
    'durationchange',
    'seeking',
    'seeked',
    'waiting',
    'loadedmetadata',
    'ended',
  ])
    video.addEventListener(name, () => events.push(`${name}@${video.currentTime.toFixed(1)}/${video.duration}`));
  video.muted = true;
  const player = startVideoStream(video, `${location.origin}/__media/play/bench/${name}`, {
    ports,
    onError: (reason) => void errors.push(reason),
    aheadSeconds: 4,
    behindSeconds: 4,
  });
  const failed = () =>
    errors.length > 0 ? errors[0]! : video.error !== null ? `media error ${video.error.code}` : null;
  try {
    // Playback starts once data is there; a stream that never brings any fails the wait below, not this call.
    video.play().catch((error: unknown) => void errors.push(`play: ${String(error)}`));
    const firstWindowEnd = Math.min(bytes.length, WINDOW_BYTES);
    const played = await until(
      'playback past the first window',
      () =>
        failed() ??
        (video.currentTime >= PLAY_PAST_SECONDS && starts.some((start) => start >= firstWindowEnd)
          ? video.currentTime
          : null),
      video,
    );
    if (typeof played === 'string') throw new Error(played);
    const duration = video.duration;
    const fetchesBeforeSeek = starts.length;
    const target = duration * SEEK_FRACTION;
    video.currentTime = target;
    const afterSeek = await until(
      'playback after the seek',
      () => failed() ?? (!video.seeking && video.currentTime > target + 0.5 ? video.currentTime : null),
      video,
    );
    if (typeof afterSeek === 'string') throw new Error(afterSeek);
    const seekStarts = starts.slice(fetchesBeforeSeek);
    const state: VideoStreamState = player.state;
    return {
      size: bytes.length,
      duration,
      played,
      target,
      afterSeek,
      state,
      streamState: video.dataset.streamState,
      fetchesBeforeSeek,
      starts,
      seekStarts,
      width: video.videoWidth,
      height: video.videoHeight,
    };
  } catch (error: unknown) {
    const ranges = Array.from(
      { length: video.buffered.length },
      (_, i) => `${video.buffered.start(i).toFixed(2)}-${video.buffered.end(i).toFixed(2)}`,
    );
    const where = `at ${video.currentTime.toFixed(2)} s of ${video.duration}, buffered ${ranges.join(' ')}, state ${player.state}, fetches ${starts.join(',')}, events ${events.join(' ')}`;
    throw new Error(`${error instanceof Error ? error.message : String(error)} (${where})`);
  } finally {
    video.pause();
    player.stop();
  }
}

export const STREAM_CASES: Readonly<Record<string, (args: unknown) => Promise<unknown>>> = {
  'stream-chosen-video': playChosenFile,
};
