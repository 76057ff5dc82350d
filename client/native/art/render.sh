#!/usr/bin/env bash
# Rasterises the logo sources into the images the client serves and the icon
# sizes of the desktop program. Run after editing logo.svg or logo-hub.svg and
# commit the results (client/dis holds its documents exactly as served).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dis="$here/../../dis"
icons="$here/icons"
mkdir -p "$icons"

render() { rsvg-convert --format=png --width="$2" --height="$2" --keep-aspect-ratio "$1" -o "$3"; }

render "$here/logo.svg" 256 "$dis/logo.png"
render "$here/logo.svg" 192 "$dis/logo-192.png"
render "$here/logo.svg" 512 "$dis/logo-512.png"
render "$here/logo-hub.svg" 512 "$dis/logopourtoi.png"

for size in 16 32 48 64 128 256 512; do
  render "$here/logo.svg" "$size" "$icons/quorvane-$size.png"
done
# The Windows icon group: 256, 128, 64, 48, 32 and 16 pixels, 32 bits each.
convert "$icons/quorvane-256.png" "$icons/quorvane-128.png" "$icons/quorvane-64.png" \
  "$icons/quorvane-48.png" "$icons/quorvane-32.png" "$icons/quorvane-16.png" \
  -define icon:format=png "$icons/quorvane.ico"
