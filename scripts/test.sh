#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: native unit tests (CTest), the front end's
# tests (Vitest), the build tools' tests and the stand-in note service's tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=build/test
jobs=$(nproc)


cmake -S . -B "$build_dir" -DQM_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j"$jobs"
ctest --test-dir "$build_dir" -L unit --output-on-failure -j"$jobs"

node --test tools/test/

(cd web && npm test)
