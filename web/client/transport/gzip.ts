// Gzip for node content. The platform may bring its own (the web view's compression streams); otherwise the
// DEFLATE library is loaded on first use so that it stays out of the start-up bundle.

export interface Compression {
  gzip(bytes: Uint8Array): Promise<Uint8Array>;
  gunzip(bytes: Uint8Array): Promise<Uint8Array>;
}

/** Content longer than this is stored gzipped. */
export const CONTENT_GZIP_THRESHOLD = 2048;

const CONTENT_MARKER = 0x01;
const GZIP_MAGIC = [0x1f, 0x8b] as const;

let installed: Compression | null = null;

/** The client installs the platform's compression at construction; null returns to the built-in one. */
export function setCompression(compression: Compression | null): void {
  installed = compression;
}

async function builtIn(): Promise<Compression> {
  const fflate = await import('fflate');
  return {
    gzip: async (bytes) => fflate.gzipSync(bytes),
    gunzip: async (bytes) => fflate.gunzipSync(bytes),
  };
}

async function compression(): Promise<Compression> {
  return installed ?? builtIn();
}

export async function gzipBytes(bytes: Uint8Array): Promise<Uint8Array> {
  return (await compression()).gzip(bytes);
}

export async function gunzipBytes(bytes: Uint8Array): Promise<Uint8Array> {
  return (await compression()).gunzip(bytes);
}

export function isGzip(bytes: Uint8Array): boolean {
  return bytes.length >= 2 && bytes[0] === GZIP_MAGIC[0] && bytes[1] === GZIP_MAGIC[1];
}

/** Drops one leading content marker, then gunzips when what is left is gzip. */
export async function decodeContentBytes(bytes: Uint8Array): Promise<Uint8Array> {
  const body = bytes[0] === CONTENT_MARKER ? bytes.subarray(1) : bytes;
  return isGzip(body) ? gunzipBytes(body) : body;
}
