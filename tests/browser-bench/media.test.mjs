// Media preparation in the real web view: pictures made small before they enter a note, turned and cropped, and
// the previews of videos and pictures. Run as foundations.test.mjs is.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openBench } from './bench-session.mjs';

let bench;

before(async () => {
  bench = await openBench();
  await bench.show('media');
});

after(async () => {
  await bench?.close();
});

test('reports which decoding and canvas paths run here', async () => {
  const platform = await bench.run('media-platform');
  console.log(`media paths: ${JSON.stringify(platform)}`);
  assert.equal(typeof platform.bitmapDecoding, 'boolean');
});

test('a 4000 x 3000 photo embeds within 1280 pixels and 400,000 bytes', async () => {
  const embedded = await bench.run('embed-large-photo');
  assert.ok(embedded, 'the photo is embedded');
  assert.equal(embedded.type, 'image/jpeg');
  assert.deepEqual([embedded.width, embedded.height], [1280, 960]);
  assert.ok(embedded.bytes <= 400_000, `${embedded.bytes} bytes`);
});

test('a transparent PNG lands on white', async () => {
  const embedded = await bench.run('embed-transparent-png');
  assert.equal(embedded.type, 'image/jpeg');
  const [transparent, blue] = embedded.pixels;
  assert.ok(transparent.every((channel) => channel >= 245), `transparent part is ${transparent}`);
  assert.ok(blue[2] >= 200 && blue[0] <= 60, `opaque part is ${blue}`);
});

test('an SVG of 400,000 bytes is kept as it is and one of 400,001 is refused', async () => {
  const { kept, keptBytes, refused } = await bench.run('embed-svg');
  assert.equal(kept, 'data:image/svg+xml;base64,');
  assert.equal(keptBytes, 400_000);
  assert.equal(refused, null);
});

test('limits the ladder cannot meet, and a damaged picture, give none', async () => {
  assert.deepEqual(await bench.run('embed-out-of-reach'), { tight: null, damaged: null });
});

test('a quarter turn moves the red corner to the top right, and a crop has its size', async () => {
  const result = await bench.run('crop-rotate');
  const red = ([r, g, b]) => r >= 180 && g <= 80 && b <= 80;
  const { turned, cropped } = result;
  assert.deepEqual([turned.width, turned.height, turned.sourceWidth], [20, 40, 40]);
  const [topRight, topLeft, lower] = turned.pixels;
  assert.ok(red(topRight), `top right is ${topRight}`);
  assert.ok(!red(topLeft) && !red(lower), `top left is ${topLeft}, lower is ${lower}`);
  assert.equal(result.sameAsMinusThree, true);
  assert.deepEqual([cropped.width, cropped.height, cropped.sourceWidth], [10, 10, 40]);
  assert.ok(red(cropped.pixels[0]), `the crop is of the red corner: ${cropped.pixels[0]}`);
  assert.equal(result.undecodable, 'Failed to decode image');
});

test("a video's poster is a JPEG of its size, or of the size asked", async () => {
  const poster = await bench.run('video-poster');
  assert.equal(poster.type, 'image/jpeg');
  assert.deepEqual([poster.width, poster.height], [320, 240]);
  assert.deepEqual([poster.small.width, poster.small.height], [100, 75]);
  assert.equal(poster.durations.length, 1);
  assert.ok(poster.durations[0] > 0.5 && poster.durations[0] < 2, `duration ${poster.durations[0]}`);
});

test('a damaged video fails with the decoding error, and one whose metadata never comes times out', async () => {
  const { damaged, garbage } = await bench.run('video-poster-failures');
  assert.equal(damaged, 'Video poster: video error while decoding');
  assert.equal(garbage, 'Video poster: video error while decoding');
  const { late, cut } = await bench.run('video-poster-timeout');
  assert.equal(late, 'Video poster: timed out waiting for loadedmetadata');
  assert.equal(cut, 'Video poster: video error while decoding');
});

test("a thumbnail's long edge is 1024", async () => {
  const thumbnail = await bench.run('thumbnail');
  assert.equal(thumbnail.type, 'image/jpeg');
  assert.deepEqual([thumbnail.width, thumbnail.height], [1024, 683]);
  assert.deepEqual([thumbnail.narrow.width, thumbnail.narrow.height], [300, 600]);
});
