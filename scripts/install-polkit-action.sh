#!/usr/bin/env bash
# Installs local unlock's polkit action, as configured by a build, where polkit reads actions:
#   /usr/share/polkit-1/actions/<application id>.policy
# Without it polkit answers that the action is not registered, and the offline notes cannot be opened without the
# service. It needs root, as the package installs do (sudo is used when not run as root). Safe to run again.
#
#   scripts/install-polkit-action.sh [build directory]     (default: build/app)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/app}
app_id=$(node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync("config/app.json","utf8")).identifier)')
policy="$build_dir/data/polkit/$app_id.policy"
actions_dir=/usr/share/polkit-1/actions
target="$actions_dir/$app_id.policy"

if [ ! -f "$policy" ]; then
  echo "error: $policy is missing (configure the build first, e.g. with scripts/run.sh)" >&2
  exit 1
fi
if cmp -s "$policy" "$target"; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
else
  sudo=""
fi
echo "installing local unlock's polkit action: $target"
# Written beside its place, then moved in, so polkit never reads half a file.
$sudo install -d -m 0755 "$actions_dir"
$sudo install -m 0644 "$policy" "$target.tmp"
$sudo mv -f "$target.tmp" "$target"
