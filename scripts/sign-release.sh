#!/usr/bin/env bash
# Makes a signed release for the self-update: the archive quillmark-<version>-linux-x86_64.tar.gz holding
# <version>/bin/quillmark (and its web process extension under <version>/lib/quillmark/web-extensions), its
# minisign signature, the manifest latest.json naming it, and the manifest's own
# signature. Both trusted comments name the version and the platform, so a signature cannot be moved to
# another release.
#
#   scripts/sign-release.sh <program> <version> <secret key file> <output dir> <download base address>
#
# The secret key (made with `minisign -G`) is kept outside the repository; the script refuses one inside it.
# The matching public key file, Base64-encoded, is the build's QM_UPDATE_PUBKEY.
set -euo pipefail

if [ $# -ne 5 ]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
program=$1 version=$2 secret_key=$3 out=$4 base=${5%/}
repo=$(cd "$(dirname "$0")/.." && pwd)
platform=linux-x86_64

case "$(readlink -f "$secret_key")" in
  "$repo"/*)
    echo "error: the secret key lies inside the repository; keep it elsewhere" >&2
    exit 1
    ;;
esac
if ! [[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$ ]]; then
  echo "error: $version is not a release version" >&2
  exit 1
fi
case "$base" in https://*) ;; *) echo "error: the download address must be https" >&2; exit 1 ;; esac

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/$version/bin"
install -m 0755 "$program" "$work/$version/bin/quillmark"
extensions=$(dirname "$program")/../lib/quillmark/web-extensions
if [ -d "$extensions" ]; then
  mkdir -p "$work/$version/lib/quillmark/web-extensions"
  install -m 0644 "$extensions"/*.so "$work/$version/lib/quillmark/web-extensions/"
fi
archive="quillmark-$version-$platform.tar.gz"
tar -C "$work" --owner=0 --group=0 --numeric-owner -czf "$out/$archive" "$version"

minisign -S -s "$secret_key" -m "$out/$archive" -t "quillmark-update version=$version platform=$platform"
size=$(stat -c %s "$out/$archive")
signature=$(base64 -w0 < "$out/$archive.minisig")
notes=${QM_RELEASE_NOTES:-}
node -e '
  const [version, url, size, signature, notes] = process.argv.slice(1);
  const manifest = { version, notes, pub_date: new Date().toISOString(),
    platforms: { "linux-x86_64": { url, size: Number(size), signature } } };
  process.stdout.write(JSON.stringify(manifest));
' "$version" "$base/$archive" "$size" "$signature" "$notes" > "$out/latest.json"
minisign -S -s "$secret_key" -m "$out/latest.json" -t "quillmark-update-manifest version=$version platform=$platform"
echo "signed $version in $out: $archive, latest.json and their .minisig files"
