// Media preparation in the real web view: pictures drawn in the page, the bench's test-pattern video, and files
// damaged on purpose. Each case answers with plain facts for the driver to check.
import {
  createImageThumbnail,
  createVideoPoster,
  cropAndRotateImage,
  EMBED_IMAGE_LIMITS,
  encodeJpegWithinBudget,
  hasBitmapDecoding,
  preferredCanvasKind,
  prepareImageForEmbed,
} from '../content';

function canvasOf(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (context === null) throw new Error('no 2d context in the bench');
  return [canvas, context];
}

function blobOf(canvas: HTMLCanvasElement, type: string): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob === null ? reject(new Error('no blob')) : resolve(blob)), type),
  );
}

// A photo-like picture: soft gradients with fine detail, which JPEG cannot make small at full size.
export function drawPhoto(width: number, height: number): HTMLCanvasElement {
  const [canvas, context] = canvasOf(width, height);
  const gradient = context.createLinearGradient(0, 0, width, height);
  gradient.addColorStop(0, '#1d4f91');
  gradient.addColorStop(0.5, '#e0a458');
  gradient.addColorStop(1, '#2a7f62');
  context.fillStyle = gradient;
  context.fillRect(0, 0, width, height);
  let seed = 7;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  for (let index = 0; index < 6000; index += 1) {
    context.fillStyle = `hsl(${Math.floor(random() * 360)} 60% ${Math.floor(30 + random() * 40)}%)`;
    context.fillRect(random() * width, random() * height, 2 + random() * 30, 2 + random() * 30);
  }
  return canvas;
}

interface PictureFacts {
  width: number;
  height: number;
  bytes: number;
  type: string;
}

async function factsOf(dataUrl: string): Promise<PictureFacts> {
  const image = new Image();
  image.src = dataUrl;
  await image.decode();
  const comma = dataUrl.indexOf(',');
  return {
    width: image.naturalWidth,
    height: image.naturalHeight,
    bytes: atob(dataUrl.slice(comma + 1)).length,
    type: dataUrl.slice(5, dataUrl.indexOf(';')),
  };
}

async function pixelsOf(source: string | Blob, points: ReadonlyArray<readonly [number, number]>) {
  const url = typeof source === 'string' ? source : URL.createObjectURL(source);
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    const [, context] = canvasOf(image.naturalWidth, image.naturalHeight);
    context.drawImage(image, 0, 0);
    return {
      width: image.naturalWidth,
      height: image.naturalHeight,
      pixels: points.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)]),
    };
  } finally {
    if (typeof source !== 'string') URL.revokeObjectURL(url);
  }
}

function svgOfSize(bytes: number): Blob {
  const head = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/><!--';
  const tail = '--></svg>';
  return new Blob([head + 'x'.repeat(bytes - head.length - tail.length) + tail], { type: 'image/svg+xml' });
}

async function testPattern(): Promise<Blob> {
  const response = await fetch('/test-pattern.webm');
  return new Blob([await response.arrayBuffer()], { type: 'video/webm' });
}

async function failure(run: () => Promise<unknown>): Promise<string> {
  try {
    await run();
    return 'no failure';
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

export const MEDIA_CASES: Readonly<Record<string, (args: unknown) => Promise<unknown>>> = {
  // Which of the platform's paths the routines take here.
  'media-platform': async () => ({
    bitmapDecoding: hasBitmapDecoding(),
    previewCanvas: preferredCanvasKind(),
    offscreen2d: typeof OffscreenCanvas === 'function' && new OffscreenCanvas(1, 1).getContext('2d') !== null,
  }),

  'embed-large-photo': async () => {
    const png = await blobOf(drawPhoto(4000, 3000), 'image/png');
    const dataUrl = await prepareImageForEmbed(png);
    return dataUrl === null ? null : factsOf(dataUrl);
  },

  'embed-transparent-png': async () => {
    const [canvas, context] = canvasOf(60, 40);
    context.fillStyle = '#0000ff';
    context.fillRect(40, 20, 20, 20);
    const dataUrl = await prepareImageForEmbed(await blobOf(canvas, 'image/png'));
    if (dataUrl === null) return null;
    return {
      ...(await pixelsOf(dataUrl, [
        [5, 5],
        [50, 30],
      ])),
      type: (await factsOf(dataUrl)).type,
    };
  },

  'embed-svg': async () => {
    const kept = await prepareImageForEmbed(svgOfSize(EMBED_IMAGE_LIMITS.maxBytes));
    const refused = await prepareImageForEmbed(svgOfSize(EMBED_IMAGE_LIMITS.maxBytes + 1));
    return {
      kept: kept === null ? null : kept.slice(0, 26),
      keptBytes: kept && atob(kept.split(',')[1] ?? '').length,
      refused,
    };
  },

  // Limits that even the last step of the ladder cannot meet, and a picture that cannot be decoded.
  'embed-out-of-reach': async () => {
    const photo = drawPhoto(1600, 1200);
    const tight = await encodeJpegWithinBudget(photo, 1600, 1200, {
      maxDimension: 1280,
      targetBytes: 1000,
      maxBytes: 2000,
    });
    const damaged = await prepareImageForEmbed(
      new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3])], { type: 'image/png' }),
    );
    return { tight, damaged };
  },

  // A 40 x 20 picture, red in its top-left corner: a quarter turn clockwise puts the red at the top right.
  'crop-rotate': async () => {
    const [canvas, context] = canvasOf(40, 20);
    context.fillStyle = '#2050d0';
    context.fillRect(0, 0, 40, 20);
    context.fillStyle = '#e02020';
    context.fillRect(0, 0, 10, 10);
    const url = canvas.toDataURL('image/png');
    const turned = await cropAndRotateImage(url, { quarterTurns: 1 });
    const back = await cropAndRotateImage(url, { quarterTurns: -3 });
    const cropped = await cropAndRotateImage(url, {
      quarterTurns: 1,
      crop: { x: 0.5, y: 0, width: 0.5, height: 0.25 },
    });
    if (turned === null || back === null || cropped === null) return null;
    return {
      turned: {
        sourceWidth: turned.sourceWidth,
        ...(await pixelsOf(turned.dataUrl, [
          [15, 5],
          [5, 5],
          [15, 35],
        ])),
      },
      sameAsMinusThree: turned.dataUrl === back.dataUrl,
      cropped: { sourceWidth: cropped.sourceWidth, ...(await pixelsOf(cropped.dataUrl, [[5, 5]])) },
      undecodable: await failure(() => cropAndRotateImage('data:image/png;base64,AAAA', { quarterTurns: 0 })),
    };
  },

  'video-poster': async () => {
    const video = await testPattern();
    const durations: number[] = [];
    const poster = await createVideoPoster(video, { onDuration: (seconds) => durations.push(seconds) });
    const small = await createVideoPoster(video, { maxEdge: 100 });
    return {
      type: poster.type,
      ...(await pixelsOf(poster, [])),
      small: await pixelsOf(small, []),
      durations,
    };
  },

  'video-poster-failures': async () => {
    const video = new Uint8Array(await (await testPattern()).arrayBuffer());
    // The header survives; the frames are overwritten with noise.
    const damaged = video.slice();
    for (let index = 400; index < damaged.length; index += 1) damaged[index] = (index * 7919) & 0xff;
    return {
      damaged: await failure(() => createVideoPoster(new Blob([damaged], { type: 'video/webm' }), { timeoutMs: 5000 })),
      garbage: await failure(() =>
        createVideoPoster(new Blob([new Uint8Array(4096).fill(7)], { type: 'video/webm' }), { timeoutMs: 5000 }),
      ),
    };
  },

  // A file cut short fails at once here (the platform reports the end of the data as a decoding error), so the
  // metadata is made to miss its deadline with a limit shorter than any decoding.
  'video-poster-timeout': async () => ({
    late: await failure(async () => createVideoPoster(await testPattern(), { timeoutMs: 1 })),
    cut: await failure(async () =>
      createVideoPoster((await testPattern()).slice(0, 40, 'video/webm'), { timeoutMs: 5000 }),
    ),
  }),

  thumbnail: async () => {
    const picture = await blobOf(drawPhoto(3000, 2000), 'image/png');
    const thumbnail = await createImageThumbnail(picture);
    const narrow = await createImageThumbnail(await blobOf(drawPhoto(300, 600), 'image/png'));
    return { type: thumbnail.type, ...(await pixelsOf(thumbnail, [])), narrow: await pixelsOf(narrow, []) };
  },
};
