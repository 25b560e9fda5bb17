// @vitest-environment node
import { describe, expect, it } from 'vitest';

import { probeMp4Codec } from './mp4-probe';

const ascii = (text: string) => [...text].map((character) => character.charCodeAt(0));

function u32(value: number): number[] {
  return [(value >>> 24) & 0xff, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
}

function box(type: string, ...payload: number[][]): number[] {
  const body = payload.flat();
  return [...u32(8 + body.length), ...ascii(type), ...body];
}

// A box whose size is written in the 64-bit field.
function largeBox(type: string, payload: number[]): number[] {
  const size = 16 + payload.length;
  return [...u32(1), ...ascii(type), ...u32(Math.floor(size / 2 ** 32)), ...u32(size >>> 0), ...payload];
}

const zeros = (count: number) => new Array<number>(count).fill(0);

// A track whose sample descriptions hold entries of these types.
function track(...entries: string[]): number[] {
  const stsd = box('stsd', [0, 0, 0, 0], u32(entries.length), ...entries.map((entry) => box(entry, zeros(8))));
  return box('trak', box('tkhd', zeros(12)), box('mdia', box('mdhd', zeros(8)), box('minf', box('stbl', stsd))));
}

const movie = (...tracks: number[][]) => box('moov', box('mvhd', zeros(20)), ...tracks);
const FTYP = box('ftyp', ascii('isom'), zeros(4));
const MDAT = box('mdat', zeros(64));

function file(bytes: number[], name = 'clip.mp4', type = 'video/mp4'): File {
  return new File([new Uint8Array(bytes)], name, { type });
}

describe('probeMp4Codec', () => {
  it.each([
    { name: 'an H.264 movie at the start', bytes: [...FTYP, ...movie(track('avc1')), ...MDAT], codec: 'h264' },
    {
      name: 'a movie box at the end, after the media data',
      bytes: [...FTYP, ...MDAT, ...movie(track('avc3'))],
      codec: 'h264',
    },
    {
      name: 'media data with a 64-bit size',
      bytes: [...FTYP, ...largeBox('mdat', zeros(40)), ...movie(track('av01'))],
      codec: 'av1',
    },
    {
      name: 'HEVC in a track beside H.264',
      bytes: [...FTYP, ...movie(track('avc1'), track('mp4a'), track('hvc1'))],
      codec: 'hevc',
    },
    { name: 'Dolby Vision as HEVC', bytes: [...movie(track('dvh1'))], codec: 'hevc' },
    { name: 'VP9 after a sound track', bytes: [...movie(track('mp4a'), track('vp09'))], codec: 'vp9' },
    {
      name: 'a last box of size 0, running to the end',
      bytes: [...FTYP, ...u32(0), ...ascii('moov'), ...box('mvhd', zeros(4)), ...track('avc1')],
      codec: 'h264',
    },
    { name: 'only a sound track', bytes: [...FTYP, ...movie(track('mp4a'))], codec: null },
    {
      name: 'a track without sample descriptions',
      bytes: [...movie(box('trak', box('mdia', box('minf'))))],
      codec: null,
    },
    { name: 'no movie box', bytes: [...FTYP, ...MDAT], codec: null },
    {
      name: 'a box size below its header',
      bytes: [...FTYP, ...u32(4), ...ascii('free'), ...movie(track('avc1'))],
      codec: null,
    },
    {
      name: 'a box running past the end',
      bytes: [...FTYP, ...u32(5000), ...ascii('mdat'), ...zeros(8), ...movie(track('avc1'))],
      codec: null,
    },
    { name: 'a 64-bit size cut short', bytes: [...FTYP, ...u32(1), ...ascii('mdat'), 0, 0], codec: null },
    { name: 'a truncated movie box', bytes: [...FTYP, ...movie(track('avc1')).slice(0, 30)], codec: null },
    { name: 'fewer than 8 bytes', bytes: [0, 0, 0, 8, 0x6d], codec: null },
  ])('names $name as $codec', async ({ bytes, codec }) => {
    expect(await probeMp4Codec(file(bytes))).toBe(codec);
  });

  it('stops at the entry count of the sample descriptions', async () => {
    const stsd = box('stsd', [0, 0, 0, 0], u32(1), box('mp4a', zeros(8)), box('avc1', zeros(8)));
    const trak = box('trak', box('mdia', box('minf', box('stbl', stsd))));
    expect(await probeMp4Codec(file(movie(trak)))).toBeNull();
  });

  it.each([
    { name: 'named .webm', name_: 'clip.WEBM', type: 'video/mp4' },
    { name: 'typed video/webm', name_: 'clip.mp4', type: 'video/webm' },
  ])('reads nothing of a file $name', async ({ name_, type }) => {
    expect(await probeMp4Codec(file([...movie(track('avc1'))], name_, type))).toBeNull();
  });
});
