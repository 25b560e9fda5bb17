#!/usr/bin/env bash
# Runs one GUI or end-to-end test command in a desktop of its own: a virtual X server on a display number the server
# picks itself, a private D-Bus session and a throw-away home. Nothing a test touches on its display or bus (the
# pointer, the clipboard, key grabs, the tray, the notification server, the application's single instance) is
# shared with another test, so CTest may run these tests side by side.
#
#   tests/gui_session.sh <program> [args...]
#
# Listing a Google Test program's tests (CTest's discovery at build time) needs no display: that runs directly.
set -euo pipefail

for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then
    exec "$@"
  fi
done

session=$(mktemp -d "${TMPDIR:-/tmp}/qm-gui-session-XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  # A web process the test left may still be writing its shader cache: the removal is tried again once, and a
  # folder left in the temporary directory never turns the test's own result into a failure.
  rm -rf "$session" 2>/dev/null || { sleep 1; rm -rf "$session" || true; }
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# -displayfd: the server takes the first free display number and writes it once it accepts clients.
exec {display_fd}< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>"$session/xvfb.log")
xvfb_pid=$!
if ! read -r -t 60 display_number <&"$display_fd"; then
  echo "gui_session: the virtual X server did not start:" >&2
  cat "$session/xvfb.log" >&2
  exit 1
fi
exec {display_fd}<&-

mkdir -m 700 "$session/home" "$session/run"
status=0
env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS DISPLAY=":$display_number" HOME="$session/home" \
  XDG_RUNTIME_DIR="$session/run" XDG_DATA_HOME="$session/home/data" XDG_CONFIG_HOME="$session/home/config" \
  XDG_CACHE_HOME="$session/home/cache" \
  dbus-run-session -- "$@" || status=$?
exit "$status"
