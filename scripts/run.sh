#!/usr/bin/env bash
# Installs what the application needs, builds it and opens its main window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=build/app
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "error: no display to open the window on; run this in a desktop session or under xvfb-run" >&2
  exit 1
fi
exec "$build_dir/src/quillmark" "$@"
