#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz (line tables only:
# the sanitizers' reports still name functions and lines) and runs each for a number of seconds, starting from its
# seed corpus, with a fixed seed. New inputs a run finds are kept in
# build/fuzz/corpus/<target>/ for the next run; an input that breaks a target is written to
# build/fuzz/findings/<target>-crash-<hash>, and the target's program replays it when given the file.
#
# Usage: scripts/fuzz.sh [seconds per target, default 5] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
shift || true
fuzz_dir=build/fuzz
jobs=${QM_JOBS:-$(nproc)}

cmake -S . -B "$fuzz_dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQM_FUZZ=ON -DQM_BUILD_FRONTEND=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "$fuzz_dir" -j"$jobs" --target qm_fuzz_targets

mkdir -p "$fuzz_dir/findings"
failed=0
while read -r name program seeds; do
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then
    continue
  fi
  found="$fuzz_dir/corpus/$name"
  log="$fuzz_dir/$name.log"
  mkdir -p "$found"
  dictionary=()
  if [ -f "$seeds.dict" ]; then
    dictionary=(-dict="$seeds.dict")
  fi
  if "$program" -max_total_time="$seconds" -seed=1 -print_final_stats=1 "${dictionary[@]}" \
    -artifact_prefix="$fuzz_dir/findings/$name-" "$found" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$name: $runs executions in ${seconds}s, no finding"
  else
    echo "$name: FAILED (log: $log)" >&2
    grep -E 'property broken|ERROR|SUMMARY|runtime error|^    #[0-9] ' "$log" | head -20 >&2
    failed=1
  fi
done <"$fuzz_dir/fuzz-targets.txt"
exit "$failed"
