// @vitest-environment node
import { describe, expect, it } from 'vitest';

import { fixVideoFileType, isVideoFile, playbackMimeType, prepareVideoFile, videoTypeWithCodecs } from './video-types';

const u32 = (value: number) => [(value >>> 24) & 0xff, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
const ascii = (text: string) => [...text].map((character) => character.charCodeAt(0));
const box = (type: string, ...payload: number[][]) => [
  ...u32(8 + payload.flat().length),
  ...ascii(type),
  ...payload.flat(),
];

// A movie with one HEVC track.
const HEVC_STSD = box('stsd', [0, 0, 0, 0], u32(1), box('hvc1', new Array<number>(8).fill(0)));
const HEVC_MOVIE = box('moov', box('trak', box('mdia', box('minf', box('stbl', HEVC_STSD)))));

const file = (name: string, type: string, bytes: number[] = [1, 2, 3]) =>
  new File([new Uint8Array(bytes)], name, { type, lastModified: 1_700_000_000_000 });

describe('isVideoFile', () => {
  it.each([
    ['a.bin', 'video/ogg', true],
    ['HOLIDAY.MOV', '', true],
    ['a.m4v', 'application/octet-stream', true],
    ['a.webm', '', true],
    ['a.mp4.txt', 'text/plain', false],
    ['a.jpg', 'image/jpeg', false],
  ])('%s typed "%s": %s', (name, type, video) => {
    expect(isVideoFile(file(name, type))).toBe(video);
  });
});

describe('fixVideoFileType', () => {
  it.each([
    ['clip.mov', '', 'video/quicktime'],
    ['clip.webm', 'application/octet-stream', 'video/webm'],
    ['clip.m4v', '', 'video/mp4'],
    ['clip.mp4', 'video/x-custom', 'video/x-custom'],
    ['notes.txt', '', ''],
  ])('types %s ("%s") as "%s"', (name, type, fixed) => {
    expect(fixVideoFileType(file(name, type)).type).toBe(fixed);
  });

  it('keeps the name, the bytes and the modification time of a copy', async () => {
    const copy = fixVideoFileType(file('clip.mov', ''));
    expect([copy.name, copy.lastModified, [...new Uint8Array(await copy.arrayBuffer())]]).toEqual([
      'clip.mov',
      1_700_000_000_000,
      [1, 2, 3],
    ]);
  });
});

describe('videoTypeWithCodecs', () => {
  it.each([
    ['video/mp4', 'h264', 'video/mp4; codecs="avc1.42E01E"'],
    ['video/quicktime', 'hevc', 'video/mp4; codecs="hvc1.1.6.L93.B0"'],
    ['video/x-m4v; foo=bar', 'av1', 'video/mp4; codecs="av01.0.04M.08"'],
    ['', 'vp9', 'video/mp4; codecs="vp09.00.10.08"'],
    [' video/webm ', 'vp9', 'video/webm; codecs="vp09.00.10.08"'],
  ] as const)('"%s" with %s is %s', (type, codec, result) => {
    expect(videoTypeWithCodecs(type, codec)).toBe(result);
  });
});

describe('playbackMimeType', () => {
  it.each([
    ['video/quicktime; codecs="avc1.42E01E"', 'video/mp4; codecs="avc1.42E01E"'],
    [' Video/X-M4V ', 'video/mp4'],
    ['video/webm', 'video/webm'],
    ['video/mp4; codecs="hvc1.1.6.L93.B0"', 'video/mp4; codecs="hvc1.1.6.L93.B0"'],
  ])('plays %s as %s', (type, playback) => {
    expect(playbackMimeType(type)).toBe(playback);
  });
});

describe('prepareVideoFile', () => {
  it.each([
    {
      name: 'a QuickTime file with an HEVC track',
      file: file('a.mov', 'video/quicktime', HEVC_MOVIE),
      type: 'video/mp4; codecs="hvc1.1.6.L93.B0"',
    },
    {
      name: 'an untyped clip.mov, typed before probing',
      file: file('clip.mov', '', HEVC_MOVIE),
      type: 'video/mp4; codecs="hvc1.1.6.L93.B0"',
    },
    { name: 'an MP4 whose codec cannot be found', file: file('a.mp4', 'video/mp4', [0, 0, 0, 8]), type: 'video/mp4' },
    { name: 'a WebM', file: file('a.webm', '', HEVC_MOVIE), type: 'video/webm' },
    {
      name: 'a type that names its codecs',
      file: file('a.mp4', 'video/mp4; codecs="avc1"', HEVC_MOVIE),
      type: 'video/mp4; codecs="avc1"',
    },
    { name: 'a file that is no video', file: file('a.txt', 'text/plain', HEVC_MOVIE), type: 'text/plain' },
  ])('types $name as $type', async ({ file: input, type }) => {
    const prepared = await prepareVideoFile(input);
    // A file's type is kept in lower case, as the platform's File does with any type it is given.
    expect(prepared.type).toBe(type.toLowerCase());
    expect(prepared.name).toBe(input.name);
  });

  it('returns the file itself when nothing changes', async () => {
    const webm = file('a.webm', 'video/webm');
    expect(await prepareVideoFile(webm)).toBe(webm);
  });
});
