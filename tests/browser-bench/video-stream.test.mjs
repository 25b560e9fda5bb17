// The streaming player in the real web view: a VP8 + Vorbis WebM (cue index at the end) and an H.264 + AAC MP4
// (sample index at the end), made here with GStreamer, stream through a real media source from ranged windows, play
// past the first window and seek to 80 %. Run as foundations.test.mjs is.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { openBench } from './bench-session.mjs';

const WINDOW_BYTES = 128 * 1024;
const SECONDS = 20;
const screenshots = process.env.QM_SCREENSHOT_DIR ?? join(process.cwd(), 'build', 'screenshots', 'browser-bench');

function hasElement(name) {
  try {
    execFileSync('gst-inspect-1.0', [name], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// A moving test pattern with the running time drawn on it, so that a screenshot shows where playback is, and a tone
// beside it: the two tracks share one source buffer.
function makeVideo(path, encoder) {
  const video = `videotestsrc num-buffers=${SECONDS * 30} pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! timeoverlay font-desc="Sans 24"`;
  const audio = `audiotestsrc num-buffers=${Math.floor((SECONDS * 48000) / 1024)} samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! audioconvert`;
  const pipeline =
    encoder === 'vp8'
      ? `webmmux name=mux ! filesink location=${path} ${video} ! vp8enc keyframe-max-dist=30 target-bitrate=800000 deadline=1 ! mux. ${audio} ! vorbisenc ! mux.`
      : `mp4mux name=mux faststart=false ! filesink location=${path} ${video} ! x264enc key-int-max=30 bitrate=800 speed-preset=ultrafast ! video/x-h264,profile=constrained-baseline ! mux. ${audio} ! avenc_aac ! mux.`;
  execFileSync('gst-launch-1.0', ['-q', ...pipeline.split(' ')], { stdio: 'ignore' });
}

let bench;
let directory;

before(async () => {
  directory = mkdtempSync(join(tmpdir(), 'qm-stream-'));
  bench = await openBench();
});

after(async () => {
  await bench?.close();
  rmSync(directory, { recursive: true, force: true });
});

const cases = [
  { name: 'video.webm', encoder: 'vp8', element: 'vp8enc' },
  { name: 'video.mp4', encoder: 'h264', element: 'x264enc' },
];

for (const { name, encoder, element } of cases) {
  test(`a ${encoder} ${name.split('.')[1]} with sound streams past its first window and seeks to 80 %`, async (t) => {
    if (!hasElement(element)) {
      t.skip(`GStreamer's ${element} is not installed`);
      return;
    }
    const path = join(directory, name);
    makeVideo(path, encoder);
    await bench.show('video-stream');
    await bench.chooseFile('#bench-file', path);
    await bench.session.setTimeouts({ script: 60_000 });
    const facts = await bench.run('stream-chosen-video', { name });
    console.log(`${name}: ${JSON.stringify({ ...facts, starts: facts.starts.length, seekStarts: facts.seekStarts.slice(0, 4) })}`);
    assert.ok(Math.abs(facts.duration - SECONDS) < 1, `duration ${facts.duration}`);
    assert.deepEqual([facts.width, facts.height], [320, 240]);
    assert.ok(facts.starts.some((start) => start >= WINDOW_BYTES), 'fetched beyond the first window');
    // Playing on, each window begins where the one before it ended.
    const chained = facts.starts.slice(1).filter((start, i) => start === facts.starts[i] + WINDOW_BYTES);
    assert.ok(chained.length >= 1, `chained windows: ${facts.starts.slice(0, 8)}`);
    assert.ok(facts.afterSeek > facts.target, `played on after the seek: ${facts.afterSeek} > ${facts.target}`);
    // The seek did not read its way there: the stretch between where playback was and 80 % was never fetched.
    const skipped = facts.starts.filter((start) => start >= 0.55 * facts.size && start < 0.65 * facts.size);
    assert.deepEqual(skipped, [], `fetches before the seek ${facts.starts.slice(0, facts.fetchesBeforeSeek)}, after ${facts.seekStarts.slice(0, 4)}`);
    assert.ok(facts.size > 3 * WINDOW_BYTES, `a file of ${facts.size} bytes`);
    mkdirSync(screenshots, { recursive: true });
    writeFileSync(join(screenshots, `stream-${encoder}.png`), await bench.session.screenshot());
  });
}
