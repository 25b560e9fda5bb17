// Benchmark cases: each times a routine in the real web view against the plain work it should be compared with,
// and answers with the times of every round (milliseconds) for the driver to print as ratios. Nothing here passes
// or fails on time.
import {
  createJpegCanvas,
  decodeImage,
  EMBED_IMAGE_LIMITS,
  ENCODING_LADDER,
  prepareImageForEmbed,
  probeMp4Codec,
  readFileAsDataUrl,
} from '../content';
import { drawPhoto } from './media-cases';

/** The id of the file input the driver hands a file to (the "file-input" view). */
export const BENCH_FILE_INPUT_ID = 'bench-file';

function roundsOf(args: unknown): number {
  const rounds = (args as { rounds?: unknown } | null)?.rounds;
  return typeof rounds === 'number' && Number.isInteger(rounds) && rounds > 0 ? rounds : 3;
}

async function timed<T>(run: () => Promise<T>): Promise<[T, number]> {
  const start = performance.now();
  const value = await run();
  return [value, performance.now() - start];
}

function chosenFile(): File {
  const input = document.getElementById(BENCH_FILE_INPUT_ID);
  const file = input instanceof HTMLInputElement ? input.files?.[0] : undefined;
  if (file === undefined) throw new Error('no file was chosen in the file-input view');
  return file;
}

/** Every byte of the file read once, a chunk at a time, as a player or an upload would read it. */
async function readWhole(file: Blob): Promise<number> {
  const reader = file.stream().getReader();
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return bytes;
    bytes += value.byteLength;
  }
}

/** One decode, one draw at the embedding size and one JPEG encode at the ladder's first quality. */
async function decodeDrawEncode(file: Blob): Promise<string | null> {
  const decoded = await decodeImage(file);
  try {
    const scale = Math.min(1, EMBED_IMAGE_LIMITS.maxDimension / Math.max(decoded.width, decoded.height));
    const canvas = createJpegCanvas(Math.round(decoded.width * scale), Math.round(decoded.height * scale));
    if (canvas === null) return null;
    try {
      canvas.context.drawImage(decoded.source, 0, 0, canvas.context.canvas.width, canvas.context.canvas.height);
      const jpeg = await canvas.encode(ENCODING_LADDER[0]?.[1] ?? 0.72);
      return jpeg === null ? null : readFileAsDataUrl(jpeg);
    } finally {
      canvas.release();
    }
  } finally {
    decoded.release();
  }
}

export const BENCHMARK_CASES: Readonly<Record<string, (args: unknown) => Promise<unknown>>> = {
  // The codec of the chosen MP4 (its "moov" at the end) against reading the whole file.
  'benchmark-mp4-probe': async (args) => {
    const file = chosenFile();
    const probeMs: number[] = [];
    const readMs: number[] = [];
    let codec: string | null = null;
    let bytesRead = 0;
    for (let round = 0; round < roundsOf(args); round += 1) {
      const [found, probeTime] = await timed(() => probeMp4Codec(file));
      const [read, readTime] = await timed(() => readWhole(file));
      codec = found;
      bytesRead = read;
      probeMs.push(probeTime);
      readMs.push(readTime);
    }
    return { fileBytes: file.size, bytesRead, codec, probeMs, readMs };
  },

  // A 4000 x 3000 photo embedded within the limits against one decode-draw-encode at 1280.
  'benchmark-image-embed': async (args) => {
    const photo = drawPhoto(4000, 3000);
    const png = await new Promise<Blob>((resolve, reject) =>
      photo.toBlob((blob) => (blob === null ? reject(new Error('no blob')) : resolve(blob)), 'image/png'),
    );
    photo.width = 0;
    // One untimed round first: the first decode and encode of a session pay for setting the codecs up.
    await prepareImageForEmbed(png);
    await decodeDrawEncode(png);
    const embedMs: number[] = [];
    const onceMs: number[] = [];
    let embedBytes = 0;
    let onceBytes = 0;
    for (let round = 0; round < roundsOf(args); round += 1) {
      const [embedded, embedTime] = await timed(() => prepareImageForEmbed(png));
      const [once, onceTime] = await timed(() => decodeDrawEncode(png));
      embedBytes = embedded?.length ?? 0;
      onceBytes = once?.length ?? 0;
      embedMs.push(embedTime);
      onceMs.push(onceTime);
    }
    return { pngBytes: png.size, embedDataUrlLength: embedBytes, onceDataUrlLength: onceBytes, embedMs, onceMs };
  },
};
