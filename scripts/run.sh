#!/usr/bin/env bash
# Installs what the application needs, builds it, starts the local stand-in note service and opens the
# application's main window, pointed at that service.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=build/app
standin_port=${QM_STANDIN_PORT:-47443}
standin_origin="https://127.0.0.1:$standin_port"

# A development build: the service origin is the stand-in's, and the bridge may trust the stand-in's
# throw-away certificate authority named in QUILLMARK_DEV_EXTRA_CA_FILE. Release builds ignore that variable.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQM_SERVICE_ORIGIN="$standin_origin" -DQM_DEV_SERVICE_OVERRIDES=ON
cmake --build "$build_dir" -j"$(nproc)"
# Local unlock asks polkit about an action of ours, which must be installed where polkit reads actions (as root).
bash scripts/install-polkit-action.sh "$build_dir"
(cd test-service && npm ci --no-audit --no-fund && npm run --silent build)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "error: no display to open the window on; run this in a desktop session or under xvfb-run" >&2
  exit 1
fi

# The stand-in keeps its accounts and notes in the build folder across runs.
standin_dir="$PWD/$build_dir/stand-in"
mkdir -p "$standin_dir/data"
node test-service/dist/src/main.js --port "$standin_port" --data-dir "$standin_dir/data" \
  --ca-file "$standin_dir/ca.pem" > "$standin_dir/output" &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q '^ready$' "$standin_dir/output" 2>/dev/null && break
  kill -0 "$standin_pid" 2>/dev/null || { echo "error: the stand-in note service did not start" >&2; exit 1; }
  sleep 0.1
done
echo "stand-in note service: $standin_origin"

# The desktop entry, named after the application id, makes "quillmark://" links open in this build: it names the
# small launcher, which hands a link to a running instance over D-Bus without loading the full program. It is the
# user's own entry, replaced at every run.
app_id=$(node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync("config/app.json","utf8")).identifier)')
applications_dir="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications_dir"
entry="$applications_dir/$app_id.desktop"
sed -e "s|@EXEC@|env QUILLMARK_DEV_EXTRA_CA_FILE=$standin_dir/ca.pem $PWD/$build_dir/src/quillmark-launch|" \
  -e "s|@ICON@|$PWD/data/icons/tray.png|" -e "s|@ID@|$app_id|" data/desktop/quillmark.desktop.in > "$entry.tmp"
mv "$entry.tmp" "$entry"
if command -v update-desktop-database > /dev/null; then update-desktop-database "$applications_dir" || true; fi
if command -v xdg-mime > /dev/null; then xdg-mime default "$app_id.desktop" x-scheme-handler/quillmark || true; fi

QUILLMARK_DEV_EXTRA_CA_FILE="$standin_dir/ca.pem" "$build_dir/src/quillmark" "$@"
