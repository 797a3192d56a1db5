#!/usr/bin/env bash
# Redraws packaging/korvane.png, the 256x256 desktop icon, from the scene in docs/screenshot.png:
# the bright core of the cluster cloud, brightened to read at small sizes, with rounded corners.
# Needs ImageMagick's convert. The icon is committed, so a build never needs this script.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
convert "$root/docs/screenshot.png" -crop 480x480+160+60 +repage -filter Lanczos -resize 256x256 \
    -level 0%,60% \
    \( -size 256x256 xc:none -fill white -draw "roundrectangle 0,0 255,255 40,40" \) \
    -alpha set -compose DstIn -composite -strip PNG32:"$root/packaging/korvane.png"
