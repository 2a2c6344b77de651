#!/usr/bin/env bash
# Thumbnails of 69 photos of 4000 x 3000 (JPEG): `pixverb-shell invoke 18`
# (the resize dialog in thumbnail mode, 360 wide) against ImageMagick's and
# GraphicsMagick's `mogrify -thumbnail 360x`, all single-threaded.
# Usage: bench/thumbnails_vs_peers.sh BUILD_DIR
set -euo pipefail
BIN="$1/bin"
source "$(dirname "$0")/timing.sh"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export WINDIR="$T/windows" HOME="$T/home" QT_QPA_PLATFORM=offscreen OMP_NUM_THREADS=1
"$BIN/pixverb-shell" install >/dev/null
"$BIN/make-samples" --set-output-format 1
mkdir "$T/src" "$T/im" "$T/gm"
convert-im6.q16 -size 4000x3000 -seed 7 plasma:fractal -quality 90 "$T/src/p0.jpg"
for i in $(seq 1 68); do cp "$T/src/p0.jpg" "$T/src/p$i.jpg"; done
files=("$T"/src/p*.jpg)
names=(); for f in "${files[@]}"; do names+=("$(basename "$f")"); done

ours() { rm -f "$T"/src/*обработано*; "$BIN/pixverb-shell" invoke 18 "${files[@]}"; }
im() { mogrify-im6.q16 -limit thread 1 -path "$T/im" -thumbnail 360x "${files[@]}"; }
# gm joins -output-directory and the file name as given: relative names.
gmm() { (cd "$T/src" && gm mogrify -limit threads 1 -output-directory "$T/gm" -thumbnail 360x "${names[@]}"); }

o=$(best_ms ours); i=$(best_ms im); g=$(best_ms gmm)
[ "$(ls "$T/gm" | wc -l)" -eq 69 ] || { echo "gm wrote $(ls "$T/gm" | wc -l) files" >&2; exit 1; }
echo "pixverb-shell invoke 18: ${o} ms"
echo "ImageMagick mogrify -thumbnail 360x: ${i} ms ($(echo "scale=2; $i / $o" | bc) x ours)"
echo "GraphicsMagick mogrify -thumbnail 360x: ${g} ms ($(echo "scale=2; $g / $o" | bc) x ours)"
