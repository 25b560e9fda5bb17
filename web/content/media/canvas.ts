// Drawing into a canvas and encoding JPEG, with the element canvas where the platform has no offscreen one.

/** A 2D canvas of a size, and how to encode it. */
export interface JpegCanvas {
  readonly context: OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;
  /** The canvas as JPEG at a quality, or null when the platform gives no blob. */
  encode(quality: number): Promise<Blob | null>;
  /** Gives the canvas's memory back at once instead of at the next collection. */
  release(): void;
}

export type CanvasKind = 'offscreen' | 'element';

/** Which canvas `createJpegCanvas` draws on here: offscreen when the platform has one, else an element. */
export function preferredCanvasKind(): CanvasKind {
  return typeof OffscreenCanvas === 'function' ? 'offscreen' : 'element';
}

/** A canvas of the size, filled white, or null when no 2D context can be had. */
export function createJpegCanvas(width: number, height: number, kind: CanvasKind = 'element'): JpegCanvas | null {
  if (kind === 'offscreen') {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d');
    if (context === null) return null;
    fillWhite(context, width, height);
    return {
      context,
      encode: (quality) => canvas.convertToBlob({ type: 'image/jpeg', quality }).catch(() => null),
      release: () => {
        canvas.width = 0;
        canvas.height = 0;
      },
    };
  }
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (context === null) return null;
  fillWhite(context, width, height);
  return {
    context,
    encode: (quality) => new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality)),
    release: () => {
      canvas.width = 0;
      canvas.height = 0;
    },
  };
}

// JPEG has no transparency: transparent parts land on white rather than on black.
function fillWhite(
  context: OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D,
  width: number,
  height: number,
) {
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, width, height);
}

/** The factor that brings the longer side down to `maxEdge`, never up. */
export function scaleToEdge(width: number, height: number, maxEdge: number): number {
  return Math.min(1, maxEdge / Math.max(width, height));
}
