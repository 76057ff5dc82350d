#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on a fresh
# Debian 12 machine. Idempotent: packages already present are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libbrotli-dev libsqlite3-dev libsodium-dev
  libboost1.81-dev libboost-json1.81-dev
  libwebkit2gtk-4.1-dev
  chromium xvfb xauth xdotool x11-utils imagemagick librsvg2-bin
  openbox libx11-dev libxtst-dev
  fonts-noto-color-emoji
)
# The machine image may carry Node.js from another source; only fall back to
# Debian's packages when node or npm is missing.
command -v node >/dev/null 2>&1 || APT_PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(npm)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
