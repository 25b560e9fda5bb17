// Files dropped from another program reach the page without their bytes (the web view hides them); the host sees
// the drop with its paths and tells the page. A drop over the editor asks the host for the first picture of the
// drop, through a read the host allows once for each dropped path, and inserts it where it was dropped.

/** What the host reports of a drop: local paths, and the point in physical pixels of the window. */
export interface HostDrop {
  paths: readonly string[];
  position: { x: number; y: number };
}

export interface HostDropSource {
  /** Calls `handler` for every drop of files on the window; answers the function that stops it. */
  subscribe: (handler: (drop: HostDrop) => void) => () => void;
  /** The bytes of a dropped file (each dropped path can be read once). */
  read: (path: string) => Promise<Uint8Array>;
}

const PICTURE_TYPES: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
  avif: 'image/avif',
  heic: 'image/heic',
  heif: 'image/heif',
  tif: 'image/tiff',
  tiff: 'image/tiff',
};

/** The picture type a path's extension names, or null for a file that is not a picture. */
export function pictureTypeOfPath(path: string): string | null {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  return PICTURE_TYPES[name.slice(dot + 1).toLowerCase()] ?? null;
}

/** The drop point in the page's CSS pixels. */
export function dropPointInPage(position: HostDrop['position'], pixelRatio: number): { left: number; top: number } {
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  return { left: position.x / ratio, top: position.y / ratio };
}

/**
 * The first picture of a drop that landed on `surface`, read through the host, as a file; null when the drop missed
 * the surface, held no picture, or the read failed.
 */
export async function pictureOfHostDrop(
  drop: HostDrop,
  surface: Element,
  read: HostDropSource['read'],
  pixelRatio = window.devicePixelRatio,
): Promise<{ file: File; point: { left: number; top: number } } | null> {
  const point = dropPointInPage(drop.position, pixelRatio);
  const rect = surface.getBoundingClientRect();
  const inside =
    point.left >= rect.left && point.left <= rect.right && point.top >= rect.top && point.top <= rect.bottom;
  if (!inside) return null;
  for (const path of drop.paths) {
    const type = pictureTypeOfPath(path);
    if (type === null) continue;
    try {
      const bytes = await read(path);
      const name = path.slice(path.lastIndexOf('/') + 1);
      // Bytes read from the host lie over a plain ArrayBuffer; the DOM's typing takes only such views as Blob parts.
      return { file: new File([bytes as BlobPart], name, { type }), point };
    } catch {
      return null;
    }
  }
  return null;
}
