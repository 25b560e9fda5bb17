#!/usr/bin/env bash
# Makes public/test-pattern.webm, the bench's tiny video: one second of GStreamer's colour-bar test pattern,
# 320 x 240 at 10 frames a second, VP8 in WebM. Needs gstreamer1.0-tools and gstreamer1.0-plugins-good.
set -euo pipefail
cd "$(dirname "$0")"
gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=10 \
  ! video/x-raw,width=320,height=240,framerate=10/1 \
  ! vp8enc deadline=1 ! webmmux ! filesink location=public/test-pattern.webm
