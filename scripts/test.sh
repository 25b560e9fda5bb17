#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: native unit tests (CTest), the front end's
# tests (Vitest), the build tools' tests and the stand-in note service's tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Layout is settled by the formatter, not by review.
unformatted=$(git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" -ne 0 ]; then
  git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | head -20
  echo "error: $unformatted lines are not formatted; run clang-format -i on the files above" >&2
  exit 1
fi

build_dir=build/test
jobs=$(nproc)


cmake -S . -B "$build_dir" -DQM_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j"$jobs"
ctest --test-dir "$build_dir" -L unit --output-on-failure -j"$jobs"

node --test tools/test/

(cd web && npm test)

(cd test-service && npm ci --no-audit --no-fund && npm test)
