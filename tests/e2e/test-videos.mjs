// Videos for the end-to-end tests, made at run time with GStreamer (gst-launch-1.0): about 20 MiB each, 20 seconds
// of noise (so the encoder spends its whole bit rate) under the playing time in large digits, so a picture of the
// player shows which moment it shows. The noise comes from /dev/urandom, so every frame of every run is its own: a
// slice of one run's video found on disk is all but never left over from another run or another video.

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const VIDEO_SECONDS = 20;
const FRAMES_PER_SECOND = 25;
// 8.4 Mbit/s for 20 s: about 20 MiB.
const BITS_PER_SECOND = 8_400_000;

const WIDTH = 640;
const HEIGHT = 360;
const NOISE_HEIGHT = 96;

// A strip of grey noise (random bytes, new in every frame) above moving colour bars with the playing time. The strip
// takes most of the bit rate, so the bars and the digits stay sharp; coded first in every frame, it makes the rest
// of the frame's coded bytes differ from any other run's as well (but for rare short runs in the MP4).
function source() {
  const frames = VIDEO_SECONDS * FRAMES_PER_SECOND;
  const rate = `framerate=${FRAMES_PER_SECOND}/1`;
  return [
    'compositor', 'name=mix', 'sink_0::zorder=0', 'sink_1::zorder=1', '!', `video/x-raw,format=I420,width=${WIDTH},height=${HEIGHT},${rate}`, '!',
    'timeoverlay', 'font-desc=Sans Bold 44', 'halignment=center', 'valignment=bottom', 'ypad=70', 'shaded-background=true', '!',
    'queue', '!', 'ENCODER',
    'videotestsrc', 'pattern=smpte', 'horizontal-speed=4', `num-buffers=${frames}`, '!',
    `video/x-raw,width=${WIDTH},height=${HEIGHT},${rate}`, '!', 'mix.sink_0',
    'filesrc', 'location=/dev/urandom', `blocksize=${WIDTH * NOISE_HEIGHT}`, `num-buffers=${frames}`, '!',
    'rawvideoparse', `width=${WIDTH}`, `height=${NOISE_HEIGHT}`, 'format=gray8', rate, '!', 'videoconvert', '!', 'mix.sink_1',
  ];
}

// The two kinds: a WebM (VP8) and an H.264 MP4 whose index (moov) comes after the media, as mp4mux writes it
// without faststart.
const KINDS = [
  {
    name: 'noise.webm',
    type: 'video/webm',
    encode: ['vp8enc', 'deadline=1', 'cpu-used=16', 'threads=2', `target-bitrate=${BITS_PER_SECOND}`, 'end-usage=cbr',
      `keyframe-max-dist=${FRAMES_PER_SECOND}`, '!', 'webmmux'],
  },
  {
    name: 'noise.mp4',
    type: 'video/mp4',
    // CABAC (which the baseline profiles lack) carries the coder's state through each frame, so that the bars'
    // bytes too differ from run to run; with CAVLC they repeat whenever the bit alignment does.
    encode: ['x264enc', 'speed-preset=superfast', `bitrate=${BITS_PER_SECOND / 1000}`, `key-int-max=${FRAMES_PER_SECOND}`,
      'threads=2', '!', 'video/x-h264,profile=high', '!', 'mp4mux'],
  },
];

function run(program, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => (errors += chunk));
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${program} ended with ${code}: ${errors}`))));
  });
}

// The top-level boxes of an MP4 file, in file order.
export function mp4Boxes(bytes) {
  const boxes = [];
  for (let at = 0; at + 8 <= bytes.length; ) {
    const size = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const length = size === 1 ? Number(bytes.readBigUInt64BE(at + 8)) : size === 0 ? bytes.length - at : size;
    if (length < 8) break;
    boxes.push(type);
    at += length;
  }
  return boxes;
}

// Makes the videos in dir; resolves with [{ name, type, path, bytes }] once both are written.
export async function makeTestVideos(dir) {
  return Promise.all(
    KINDS.map(async (kind) => {
      const path = join(dir, kind.name);
      const pipeline = source().flatMap((part) => (part === 'ENCODER' ? [...kind.encode, '!', 'filesink', `location=${path}`] : [part]));
      await run('gst-launch-1.0', ['-q', ...pipeline]);
      return { name: kind.name, type: kind.type, path, bytes: readFileSync(path) };
    }),
  );
}

// 64-byte slices of a video from spread-out places (none from the first kilobyte, which holds only headers that
// files of the same kind share).
export function plaintextSlices(bytes, count = 6) {
  const slices = [];
  for (let index = 0; index < count; index += 1) {
    const at = 1024 + Math.floor(((bytes.length - 1024 - 64) * (index + 0.5)) / count);
    slices.push(bytes.subarray(at, at + 64));
  }
  return slices;
}
