// The arithmetic of the viewer: zooming and panning a photo, sizing the video frame, swipes and neighbours.

export interface Zoom {
  readonly scale: number;
  readonly x: number;
  readonly y: number;
}

export interface Size {
  readonly width: number;
  readonly height: number;
}

export const UNZOOMED: Zoom = { scale: 1, x: 0, y: 0 };
export const MIN_SCALE = 1;
export const MAX_SCALE = 8;
const WHEEL_LIMIT_PX = 200;
const WHEEL_LINE_PX = 16;
const WHEEL_RATE = 0.005;
export const SWIPE_DISTANCE_PX = 60;

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** Keeps the picture covering the viewport where it can; at scale 1 it is centred. */
export function boundZoom(zoom: Zoom, picture: Size, viewport: Size): Zoom {
  if (zoom.scale <= MIN_SCALE) return UNZOOMED;
  const limitX = Math.max(0, (picture.width * zoom.scale - viewport.width) / 2);
  const limitY = Math.max(0, (picture.height * zoom.scale - viewport.height) / 2);
  return { scale: zoom.scale, x: clamp(zoom.x, -limitX, limitX), y: clamp(zoom.y, -limitY, limitY) };
}

/** The wheel's distance in pixels: lines are 16 pixels, pages the viewport's height; at most 200 either way. */
export function wheelPixels(deltaY: number, deltaMode: number, viewportHeight: number): number {
  const pixels = deltaMode === 1 ? deltaY * WHEEL_LINE_PX : deltaMode === 2 ? deltaY * viewportHeight : deltaY;
  return clamp(pixels, -WHEEL_LIMIT_PX, WHEEL_LIMIT_PX);
}

/** Zooms about the pointer, given as its offset from the viewport's centre. */
export function wheelZoom(
  zoom: Zoom,
  distance: number,
  pointer: { x: number; y: number },
  picture: Size,
  viewport: Size,
): Zoom {
  const scale = clamp(zoom.scale * Math.exp(-WHEEL_RATE * distance), MIN_SCALE, MAX_SCALE);
  const ratio = scale / zoom.scale;
  return boundZoom(
    { scale, x: pointer.x - (pointer.x - zoom.x) * ratio, y: pointer.y - (pointer.y - zoom.y) * ratio },
    picture,
    viewport,
  );
}

export function toggleZoom(zoom: Zoom): Zoom {
  return zoom.scale > MIN_SCALE ? UNZOOMED : { scale: 2, x: 0, y: 0 };
}

export const VIDEO_SIDE_MARGIN = 144;
export const VIDEO_TOP_MARGIN = 36;
const VIDEO_MIN_WIDTH = 120;

/** A requested video size fitted into its container, keeping its ratio. */
export function fitVideoSize(request: Size, container: Size): Size {
  const ratio = request.width / request.height;
  const width = Math.min(
    Math.max(container.width - VIDEO_SIDE_MARGIN, 1),
    Math.max(container.height - VIDEO_TOP_MARGIN, 1) * ratio,
    Math.max(VIDEO_MIN_WIDTH, request.width),
  );
  return { width, height: width / ratio };
}

/** The size a drag of the handle asks for, from the size at its start and the pointer's movement. */
export function draggedVideoSize(start: Size, dx: number, dy: number): Size {
  const factor = Math.max(
    0.1,
    1 + (2 * (dx * start.width + dy * start.height)) / (start.width ** 2 + start.height ** 2),
  );
  return { width: start.width * factor, height: start.height * factor };
}

/** The items loaded ahead of the shown one: none with one item, the other one with two, else both sides. */
export function neighbourIndices(index: number, count: number): number[] {
  if (count <= 1) return [];
  const previous = (index - 1 + count) % count;
  const next = (index + 1) % count;
  return previous === next ? [next] : [previous, next];
}

export function wrapIndex(index: number, count: number): number {
  return count === 0 ? 0 : ((index % count) + count) % count;
}

/** -1 (previous), 1 (next) or 0 for a pointer moved by dx sideways. */
export function swipeDirection(dx: number): -1 | 0 | 1 {
  if (Math.abs(dx) < SWIPE_DISTANCE_PX) return 0;
  return dx < 0 ? 1 : -1;
}

// Playback positions for the whole run of the application, by attachment id.
const resumePositions = new Map<string, number>();

export function rememberPosition(attachmentId: string, seconds: number): void {
  if (Number.isFinite(seconds) && seconds > 0) resumePositions.set(attachmentId, seconds);
}

export function forgetPosition(attachmentId: string): void {
  resumePositions.delete(attachmentId);
}

/** Where playback resumes: the stored position when it is more than a second before the end. */
export function resumePosition(attachmentId: string, duration: number): number | null {
  const stored = resumePositions.get(attachmentId);
  if (stored === undefined || !Number.isFinite(duration) || stored >= duration - 1) return null;
  return stored;
}
