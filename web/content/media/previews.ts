// JPEG previews for gallery uploads: a poster frame for a video, a thumbnail for a picture.
import { Translator } from '../../i18n';
import { createJpegCanvas, preferredCanvasKind, scaleToEdge } from './canvas';
import { decodeImage, hasBitmapDecoding } from './image-embed';

export const PREVIEW_MAX_EDGE_PX = 1024;
export const PREVIEW_JPEG_QUALITY = 0.88;
export const POSTER_FRAME_SEC = 0.05;
export const POSTER_WAIT_LIMIT_MS = 15_000;
// Lets the decoder put the sought frame on screen before it is drawn.
const POSTER_SETTLE_MS = 100;
// The frame time keeps this far from the end, where some files have no frame left to show.
const POSTER_END_MARGIN_SEC = 0.01;
const SEEK_TOLERANCE_SEC = 0.001;

export interface VideoPosterOptions {
  timeSec?: number;
  maxEdge?: number;
  timeoutMs?: number;
  /** Told the video's length in seconds when it is known. */
  onDuration?: (seconds: number) => void;
}

// Resolves on the event; fails on a media error of the element or its source, or when the time is up.
function waitFor(video: HTMLVideoElement, source: HTMLSourceElement, event: string, timeoutMs: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const finish = (outcome: () => void) => {
      clearTimeout(timer);
      video.removeEventListener(event, onEvent);
      video.removeEventListener('error', onError);
      source.removeEventListener('error', onError);
      outcome();
    };
    const onEvent = () => finish(resolve);
    const onError = () => finish(() => reject(new Error('Video poster: video error while decoding')));
    const timer = setTimeout(
      () => finish(() => reject(new Error(`Video poster: timed out waiting for ${event}`))),
      timeoutMs,
    );
    video.addEventListener(event, onEvent);
    video.addEventListener('error', onError);
    source.addEventListener('error', onError);
  });
}

/** A JPEG of a frame near the start of the video, its longer side at most `maxEdge`. */
export async function createVideoPoster(file: Blob, options: VideoPosterOptions = {}): Promise<Blob> {
  const { timeSec = POSTER_FRAME_SEC, maxEdge = PREVIEW_MAX_EDGE_PX, timeoutMs = POSTER_WAIT_LIMIT_MS } = options;
  const url = URL.createObjectURL(file);
  const video = document.createElement('video');
  const source = document.createElement('source');
  try {
    video.muted = true;
    video.playsInline = true;
    video.preload = 'metadata';
    source.src = url;
    if (file.type !== '') source.type = file.type;
    video.append(source);
    const metadata = waitFor(video, source, 'loadedmetadata', timeoutMs);
    video.load();
    if (video.readyState < HTMLMediaElement.HAVE_METADATA) await metadata;
    else void metadata.catch(() => undefined);

    const duration = Number.isFinite(video.duration) ? video.duration : 0;
    if (duration > 0) options.onDuration?.(duration);
    const frameTime =
      duration > 0 ? Math.min(Math.max(timeSec, 0), Math.max(duration - POSTER_END_MARGIN_SEC, 0)) : timeSec;
    if (Math.abs(video.currentTime - frameTime) > SEEK_TOLERANCE_SEC) {
      const seeked = waitFor(video, source, 'seeked', timeoutMs);
      video.currentTime = frameTime;
      await seeked;
    }
    await new Promise((resolve) => setTimeout(resolve, POSTER_SETTLE_MS));

    if (!(video.videoWidth > 0) || !(video.videoHeight > 0)) throw new Error('Video poster: invalid video dimensions');
    const scale = scaleToEdge(video.videoWidth, video.videoHeight, maxEdge);
    const width = Math.round(video.videoWidth * scale);
    const height = Math.round(video.videoHeight * scale);
    const canvas = createJpegCanvas(width, height, preferredCanvasKind());
    if (canvas === null) throw new Error('Canvas 2d context not available');
    try {
      canvas.context.drawImage(video, 0, 0, width, height);
      const blob = await canvas.encode(PREVIEW_JPEG_QUALITY);
      if (blob === null) throw new Error('Failed to create video poster blob');
      return blob;
    } finally {
      canvas.release();
    }
  } finally {
    video.pause();
    source.removeAttribute('src');
    video.replaceChildren();
    video.removeAttribute('src');
    video.load();
    URL.revokeObjectURL(url);
  }
}

/**
 * A JPEG of the picture, its longer side at most `maxEdge`; fails with the platform's decoding error, or with the
 * gallery's thumbnail text when it cannot be drawn or encoded.
 */
export async function createImageThumbnail(file: Blob, maxEdge: number = PREVIEW_MAX_EDGE_PX): Promise<Blob> {
  const failed = () => new Error(Translator.t('gallery.thumbnailFailed'));
  // Without bitmap decoding the picture goes through a picture element, which fails in words of our own.
  const decoded = hasBitmapDecoding()
    ? await createImageBitmap(file).then((bitmap) => ({
        source: bitmap,
        width: bitmap.width,
        height: bitmap.height,
        release: () => bitmap.close(),
      }))
    : await decodeImage(file);
  let released = false;
  const release = () => {
    if (!released) decoded.release();
    released = true;
  };
  try {
    const scale = scaleToEdge(decoded.width, decoded.height, maxEdge);
    const width = Math.max(1, Math.round(decoded.width * scale));
    const height = Math.max(1, Math.round(decoded.height * scale));
    const canvas = createJpegCanvas(width, height, preferredCanvasKind());
    if (canvas === null) throw failed();
    try {
      canvas.context.drawImage(decoded.source, 0, 0, width, height);
      // The decoded picture can go before the slower encoding.
      release();
      const blob = await canvas.encode(PREVIEW_JPEG_QUALITY);
      if (blob === null) throw failed();
      return blob;
    } finally {
      canvas.release();
    }
  } finally {
    release();
  }
}
