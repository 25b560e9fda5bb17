// Turning and cropping a picture of a note, re-encoded within the embedding limits.
import { createJpegCanvas } from './canvas';
import { EMBED_IMAGE_LIMITS, encodeJpegWithinBudget, loadImageElement } from './image-embed';

/** Fractions of the turned picture. */
export interface CropFractions {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

export interface CropAndRotate {
  /** Quarter turns clockwise; any whole number, negative ones turn the other way. */
  readonly quarterTurns: number;
  readonly crop?: CropFractions;
}

export interface CroppedImage {
  readonly dataUrl: string;
  readonly width: number;
  readonly height: number;
  readonly sourceWidth: number;
}

export interface CropGeometry {
  /** 0 to 3. */
  readonly turns: number;
  readonly rotatedWidth: number;
  readonly rotatedHeight: number;
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

function clamp(value: number, lowest: number, highest: number): number {
  return Math.max(lowest, Math.min(value, highest));
}

/** Where the crop sits in pixels of the turned picture. */
export function cropGeometry(naturalWidth: number, naturalHeight: number, edit: CropAndRotate): CropGeometry {
  const turns = ((Math.trunc(edit.quarterTurns) % 4) + 4) % 4;
  const sideways = turns % 2 === 1;
  const rotatedWidth = sideways ? naturalHeight : naturalWidth;
  const rotatedHeight = sideways ? naturalWidth : naturalHeight;
  const crop = edit.crop;
  if (crop === undefined)
    return { turns, rotatedWidth, rotatedHeight, x: 0, y: 0, width: rotatedWidth, height: rotatedHeight };
  const x = clamp(Math.round(crop.x * rotatedWidth), 0, rotatedWidth - 1);
  const y = clamp(Math.round(crop.y * rotatedHeight), 0, rotatedHeight - 1);
  return {
    turns,
    rotatedWidth,
    rotatedHeight,
    x,
    y,
    width: clamp(Math.round(crop.width * rotatedWidth), 1, rotatedWidth - x),
    height: clamp(Math.round(crop.height * rotatedHeight), 1, rotatedHeight - y),
  };
}

/**
 * The picture at `url` turned and cropped, as a JPEG data URL within the embedding limits, or null when it cannot
 * be drawn or brought under them; fails with "Failed to decode image" when the picture does not load.
 */
export async function cropAndRotateImage(url: string, edit: CropAndRotate): Promise<CroppedImage | null> {
  const image = await loadImageElement(url);
  const geometry = cropGeometry(image.naturalWidth, image.naturalHeight, edit);
  const canvas = createJpegCanvas(geometry.width, geometry.height);
  if (canvas === null) return null;
  try {
    const { context } = canvas;
    context.translate(-geometry.x + geometry.rotatedWidth / 2, -geometry.y + geometry.rotatedHeight / 2);
    context.rotate((geometry.turns * Math.PI) / 2);
    context.drawImage(image, -image.naturalWidth / 2, -image.naturalHeight / 2);
    const dataUrl = await encodeJpegWithinBudget(context.canvas, geometry.width, geometry.height, EMBED_IMAGE_LIMITS);
    if (dataUrl === null) return null;
    return { dataUrl, width: geometry.width, height: geometry.height, sourceWidth: image.naturalWidth };
  } finally {
    canvas.release();
  }
}
