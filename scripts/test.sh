#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: native unit tests (CTest), the front end's
# tests (Vitest), the build tools' tests and the stand-in note service's tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each phase's wall time is printed at the end, also when a phase fails (the script still stops at the failure with
# its exit code), so that a change that slows the run shows in its log.
phase_names=()
phase_seconds=()
phase_current=""
phase_started=0
run_started=$SECONDS
end_phase() {
  if [ -n "$phase_current" ]; then
    phase_names+=("$phase_current")
    phase_seconds+=($((SECONDS - phase_started)))
    phase_current=""
  fi
}
phase() {
  end_phase
  phase_current=$1
  phase_started=$SECONDS
}
print_phase_times() {
  local status=$? stopped="" i
  if [ -n "$phase_current" ]; then
    stopped=$phase_current
    end_phase
  fi
  echo "phase times:"
  for i in "${!phase_names[@]}"; do
    printf '  %-22s %5d s%s\n' "${phase_names[$i]}" "${phase_seconds[$i]}" \
      "$([ "${phase_names[$i]}" = "$stopped" ] && [ "$status" -ne 0 ] && echo ' (failed)')"
  done
  printf '  %-22s %5d s\n' total $((SECONDS - run_started))
  [ -z "${passed_alone:-}" ] || [ "$status" -ne 0 ] || echo "passed only when run alone: $passed_alone"
}
trap print_phase_times EXIT

phase "packages"
bash scripts/install-deps.sh

phase "format"
# Layout is settled by the formatter, not by review.
unformatted=$(git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" -ne 0 ]; then
  git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | head -20
  echo "error: $unformatted lines are not formatted; run clang-format -i on the files above" >&2
  exit 1
fi

build_dir=build/test
jobs=${QM_JOBS:-$(nproc)}


# A development build: the end-to-end tests point the application at the stand-in service through its environment.
phase "configure"
# Line tables only: a failing test's backtrace still names functions, files and lines, and the build takes about a
# third less time than with full debug information.
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
cmake -S . -B "$build_dir" -DQM_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_DEV_SERVICE_OVERRIDES=ON "${line_tables[@]}"
phase "build"
cmake --build "$build_dir" -j"$jobs"
phase "unit tests"
ctest --test-dir "$build_dir" -L unit --output-on-failure -j"$jobs"

# The keyring tests need a real Secret Service: gnome-keyring on a private session bus, in a throw-away home,
# its login collection unlocked with a throw-away password. With no display no unlock prompt can appear, which
# the tests rely on. They run one at a time: one of them locks the shared collection for a moment.
phase "keyring tests"
keyring_home=$(mktemp -d)
mkdir -m 700 "$keyring_home/run"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$keyring_home" XDG_RUNTIME_DIR="$keyring_home/run" \
  XDG_DATA_HOME="$keyring_home/data" XDG_CONFIG_HOME="$keyring_home/config" QM_KEYRING_TEST_PASSWORD=throwaway \
  dbus-run-session -- sh -c 'printf %s "$QM_KEYRING_TEST_PASSWORD" |
      gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
    ctest --test-dir "$1" -L keyring --output-on-failure' sh "$build_dir" ||
  { rm -rf "$keyring_home"; exit 1; }
rm -rf "$keyring_home"

# The stand-in note service, which the end-to-end tests start (its own tests run at the end).
phase "stand-in build"
(cd test-service && npm ci --no-audit --no-fund && npm run --silent build)

# The GUI tests (a real WebKitGTK view) and the end-to-end tests (the application driven through WebKitWebDriver)
# need a display and a session bus: each runs in a desktop of its own (tests/gui_session.sh: a virtual X server, a
# private D-Bus session, a throw-away home), so they run side by side; much of their time is spent waiting on the
# application and its web processes, so one more than the cores (QM_GUI_JOBS chooses another number).
phase "gui and e2e tests"
gui_jobs=${QM_GUI_JOBS:-$((jobs + 1))}
# A test that fails beside the others runs once more, alone, on a quiet machine: the run still fails if it fails
# there, and a test that passed only alone is named at the end (a fault that shows under load is a fault to mend;
# the log keeps the first failure's output).
passed_alone=""
if ! ctest --test-dir "$build_dir" -L gui --output-on-failure -j"$gui_jobs"; then
  failed_list="$build_dir/Testing/Temporary/LastTestsFailed.log"
  # Many failures at once are no matter of load: the run stops there.
  [ "$(wc -l < "$failed_list")" -le 6 ] || exit 1
  passed_alone=$(cut -d: -f2- "$failed_list" | tr '\n' ' ')
  echo "== failed beside the others, once more one at a time: $passed_alone"
  ctest --test-dir "$build_dir" -L gui --rerun-failed --output-on-failure -j1
fi

# Every parser's fuzz target under libFuzzer with the sanitizers, a few seconds each (scripts/fuzz.sh; a finding
# is written to build/fuzz/findings/), then the capture queue reader's target in the same clang build.
phase "fuzzing"
QM_JOBS=$jobs bash scripts/fuzz.sh 5
fuzz_dir=build/fuzz
cmake --build "$fuzz_dir" -j"$jobs" --target capture_reader_fuzz
"$fuzz_dir/modules/capture/tests/fuzz/capture_reader_fuzz" -max_total_time=30 -seed=1 -artifact_prefix="$fuzz_dir/"

phase "tools tests"
node --test tools/test/

# Every file under web/ is type-checked, tests included: Vitest strips types without checking them.
phase "front-end types and format"
# Every file under web/, tests included; the front end's layout is settled by Prettier as the host's is by clang-format.
(cd web && npm run --silent generate && npm run --silent typecheck && npm run --silent format:check)

# The offline store's tests run their SQL on a real vault through the native harness built above. Vitest's own
# default leaves one core idle (one worker on two cores); its files are independent, so each core gets a worker.
phase "front-end tests"
(export QM_VAULT_HARNESS="$PWD/build/test/src/qm_vault_harness"; cd web && npm test -- --maxWorkers="$jobs")

phase "stand-in tests"
(cd test-service && npm test)
