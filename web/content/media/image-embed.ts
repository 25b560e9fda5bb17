// Pictures pasted or dropped into a note become compact JPEG data URLs; an SVG is kept as it is when small enough.
import { createJpegCanvas, scaleToEdge } from './canvas';

export interface EmbedImageLimits {
  /** Pixels of the longer side. */
  readonly maxDimension: number;
  /** Bytes the ladder stops at. */
  readonly targetBytes: number;
  /** Bytes no result may exceed. */
  readonly maxBytes: number;
}

export const EMBED_IMAGE_LIMITS: EmbedImageLimits = { maxDimension: 1280, targetBytes: 180_000, maxBytes: 400_000 };

/** (scale factor, JPEG quality), tried in this order until a result is small enough. */
export const ENCODING_LADDER: ReadonlyArray<readonly [scale: number, quality: number]> = [
  [1, 0.72],
  [1, 0.58],
  [1, 0.46],
  [0.7, 0.5],
  [0.5, 0.45],
];

export const SVG_TYPE = 'image/svg+xml';

export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('Failed to read image'));
    reader.onerror = () => reject(new Error('Failed to read image'));
    reader.readAsDataURL(file);
  });
}

export interface DecodedImage {
  readonly source: CanvasImageSource;
  readonly width: number;
  readonly height: number;
  /** Closes the bitmap or revokes the temporary address; call it once drawing is done. */
  release(): void;
}

/** Loads a picture element from an address; fails with "Failed to decode image". */
export function loadImageElement(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('Failed to decode image'));
    image.src = url;
  });
}

/** Whether `decodeImage` decodes to a bitmap here (else through a picture element). */
export function hasBitmapDecoding(): boolean {
  return typeof createImageBitmap === 'function';
}

export async function decodeImage(file: Blob): Promise<DecodedImage> {
  if (hasBitmapDecoding()) {
    try {
      const bitmap = await createImageBitmap(file);
      return { source: bitmap, width: bitmap.width, height: bitmap.height, release: () => bitmap.close() };
    } catch {
      // Some formats decode only through a picture element (SVG among them): try that next.
    }
  }
  const url = URL.createObjectURL(file);
  try {
    const image = await loadImageElement(url);
    return {
      source: image,
      width: image.naturalWidth,
      height: image.naturalHeight,
      release: () => URL.revokeObjectURL(url),
    };
  } catch (error) {
    URL.revokeObjectURL(url);
    throw error;
  }
}

/** The picture as a JPEG data URL within the limits, trying the ladder on white; null when none fits. */
export async function encodeJpegWithinBudget(
  source: CanvasImageSource,
  width: number,
  height: number,
  limits: EmbedImageLimits,
): Promise<string | null> {
  const base = scaleToEdge(width, height, limits.maxDimension);
  let kept: Blob | null = null;
  for (const [factor, quality] of ENCODING_LADDER) {
    const canvas = createJpegCanvas(
      Math.max(1, Math.round(width * base * factor)),
      Math.max(1, Math.round(height * base * factor)),
    );
    if (canvas === null) return null;
    try {
      canvas.context.drawImage(source, 0, 0, canvas.context.canvas.width, canvas.context.canvas.height);
      const encoded = await canvas.encode(quality);
      if (encoded !== null) kept = encoded;
    } finally {
      canvas.release();
    }
    if (kept !== null && kept.size <= limits.targetBytes) break;
  }
  if (kept === null || kept.size > limits.maxBytes) return null;
  return readFileAsDataUrl(kept);
}

/** A pasted or dropped picture as a data URL within `EMBED_IMAGE_LIMITS`, or null when it cannot be. */
export async function prepareImageForEmbed(file: Blob): Promise<string | null> {
  if (file.type === SVG_TYPE) {
    // Kept as drawn, never rasterised.
    if (file.size > EMBED_IMAGE_LIMITS.maxBytes) return null;
    return readFileAsDataUrl(file).catch(() => null);
  }
  let decoded: DecodedImage;
  try {
    decoded = await decodeImage(file);
  } catch {
    return null;
  }
  try {
    return await encodeJpegWithinBudget(decoded.source, decoded.width, decoded.height, EMBED_IMAGE_LIMITS);
  } catch {
    return null;
  } finally {
    decoded.release();
  }
}
