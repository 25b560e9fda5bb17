#!/usr/bin/env bash
# Lays out a first self-updating install of a built program:
#   <root>/versions/<version>/bin/quillmark   the program
#   <root>/versions/<version>/lib/quillmark/web-extensions/   its web process extension
#   <root>/current -> versions/<version>
#   <root>/bin/quillmark                      the launcher, which runs current/bin/quillmark
# and a desktop entry that names the launcher. Updates then replace `current` in place.
#
#   scripts/install-local.sh [program] [root]
# program: default build/app/src/quillmark; root: default $XDG_DATA_HOME/<application id>/install.
# QM_NO_DESKTOP_ENTRY=1 leaves the desktop entry out, QM_NO_POLKIT_ACTION=1 the system-wide polkit action (tests).
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:-build/app/src/quillmark}
app_id=$(node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync("config/app.json","utf8")).identifier)')
version=$(node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync("config/app.json","utf8")).version)')
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
root=${2:-$data_home/$app_id/install}

if [ ! -x "$program" ]; then
  echo "error: $program is not a built program (build it first, e.g. with scripts/run.sh)" >&2
  exit 1
fi
if [ -e "$root/current" ]; then
  echo "error: $root already holds an install ($(readlink "$root/current")); updates replace it in place" >&2
  exit 1
fi

# Local unlock's polkit action, from the build the program came from (as root).
if [ "${QM_NO_POLKIT_ACTION:-}" != 1 ]; then
  bash scripts/install-polkit-action.sh "$(dirname "$(dirname "$program")")"
fi

mkdir -p "$root/versions/$version/bin" "$root/bin"
install -m 0755 "$program" "$root/versions/$version/bin/quillmark"
# The web process's extension lies in lib/ beside bin/, as in the build tree; without it large replies reach the
# page more slowly, through the scheme.
extensions=$(dirname "$program")/../lib/quillmark/web-extensions
if [ -d "$extensions" ]; then
  mkdir -p "$root/versions/$version/lib/quillmark/web-extensions"
  install -m 0644 "$extensions"/*.so "$root/versions/$version/lib/quillmark/web-extensions/"
fi
ln -s "versions/$version" "$root/current"
cat > "$root/bin/quillmark.tmp" <<'LAUNCHER'
#!/bin/sh
# Runs the version the install's `current` link names; an update switches the link, never this file.
here=$(dirname "$(readlink -f "$0")")
exec "$here/../current/bin/quillmark" "$@"
LAUNCHER
chmod 0755 "$root/bin/quillmark.tmp"
mv "$root/bin/quillmark.tmp" "$root/bin/quillmark"
echo "installed $version in $root"

if [ "${QM_NO_DESKTOP_ENTRY:-}" != 1 ]; then
  applications_dir="$data_home/applications"
  mkdir -p "$applications_dir"
  entry="$applications_dir/$app_id.desktop"
  sed -e "s|@EXEC@|$root/bin/quillmark|" -e "s|@ICON@|$PWD/data/icons/tray.png|" -e "s|@ID@|$app_id|" \
    data/desktop/quillmark.desktop.in > "$entry.tmp"
  mv "$entry.tmp" "$entry"
  if command -v update-desktop-database > /dev/null; then update-desktop-database "$applications_dir" || true; fi
  echo "desktop entry: $entry"
fi
