#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates clang-format clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev libssl-dev openssl curl
  nlohmann-json3-dev libexpected-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev libbenchmark-dev libargon2-dev
  libayatana-appindicator3-dev libkeybinder-3.0-dev libnotify-dev desktop-file-utils
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools webkit2gtk-driver polkitd libxtst-dev poppler-utils xclip
  minisign libarchive-dev
  gstreamer1.0-plugins-good gstreamer1.0-libav
  # The end-to-end video test makes its videos at run time: gst-launch-1.0, x264enc and the time overlay.
  gstreamer1.0-tools gstreamer1.0-plugins-ugly gstreamer1.0-x
  # Notes and the welcome note carry emoji; without a colour emoji font they draw as empty boxes.
  fonts-noto-color-emoji
  # The end-to-end paste test clicks the tray's menu with gdbus.
  libglib2.0-bin
)

if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
else
  sudo=""
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front-end build (Vite 7) needs Node.js 20.19 or later.
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "error: Node.js $(node --version) is too old; the front-end build needs Node.js 20 or later" >&2
  exit 1
fi
echo "dependencies ready"
