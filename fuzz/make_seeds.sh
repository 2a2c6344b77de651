#!/bin/sh
# Writes small valid seed files for the GIF, PCX, DCX, TIFF and JPEG 2000
# targets with peer programs (ImageMagick, libtiff tools, OpenJPEG tools),
# and copies the hostile fixtures of each format beside them. Run from
# anywhere; the files land in fuzz/corpus/<target>.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
c=$root/fuzz/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$c/gif" "$c/pcx" "$c/dcx" "$c/tiff" "$c/j2k"

# A 16 x 12 gradient with a few hard edges: small, but every code path of a
# reader sees more than one value.
convert -size 16x12 gradient:red-blue -fill yellow -draw "rectangle 3,3 8,7" -depth 8 "$tmp/src.png"
convert -size 16x12 gradient:white-black -depth 8 "$tmp/grey.png"
convert "$tmp/src.png" -alpha set -fill none -draw "rectangle 0,0 3,3" "$tmp/alpha.png"

convert "$tmp/src.png" "$c/gif/colour.gif"
convert "$tmp/src.png" -interlace GIF "$c/gif/interlaced.gif"
convert "$tmp/alpha.png" "$c/gif/transparent.gif"
convert "$tmp/src.png" "$tmp/grey.png" -loop 0 "$c/gif/two-frames.gif"
convert "$tmp/grey.png" -monochrome "$c/gif/bilevel.gif"

convert "$tmp/src.png" "$c/pcx/rgb24.pcx"
convert "$tmp/src.png" -type palette "$c/pcx/palette.pcx"
convert "$tmp/grey.png" -monochrome "$c/pcx/bilevel.pcx"
convert "$tmp/src.png" "$tmp/grey.png" "$c/dcx/two-pages.dcx"

convert "$tmp/src.png" -type TrueColor -depth 8 -compress none "$tmp/rgb.tif"
for m in none lzw lzw:2 packbits jpeg zip; do
  tiffcp -c "$m" "$tmp/rgb.tif" "$c/tiff/rgb-$(echo "$m" | tr : -).tif"
done
convert "$tmp/grey.png" -monochrome -type Bilevel -depth 1 -compress none "$tmp/bw.tif"
for m in g3 g3:2d g4; do
  tiffcp -c "$m" "$tmp/bw.tif" "$c/tiff/bilevel-$(echo "$m" | tr : -).tif"
done
tiffcp -t -w 16 -l 16 "$tmp/rgb.tif" "$c/tiff/tiled.tif"
convert "$tmp/src.png" -depth 16 -compress none "$c/tiff/rgb16.tif"
convert "$tmp/src.png" -type palette -compress none "$c/tiff/palette.tif"
convert "$tmp/src.png" -colorspace cmyk -compress none "$c/tiff/cmyk.tif"
convert "$tmp/alpha.png" -compress lzw "$c/tiff/alpha.tif"
convert "$tmp/src.png" "$tmp/grey.png" -compress none -endian MSB "$c/tiff/two-pages-be.tif"

convert "$tmp/src.png" "$tmp/src.ppm"
convert "$tmp/grey.png" "$tmp/grey.pgm"
opj_compress -i "$tmp/src.ppm" -o "$c/j2k/lossless.jp2" -n 3 >/dev/null
opj_compress -i "$tmp/src.ppm" -o "$c/j2k/lossy.j2k" -r 10 -n 3 >/dev/null
opj_compress -i "$tmp/grey.pgm" -o "$c/j2k/grey.j2k" -n 3 >/dev/null
opj_compress -i "$tmp/src.ppm" -o "$c/j2k/tiles.jp2" -t 8,8 -n 2 -p RPCL >/dev/null

for f in "$root"/tests/fixtures/gif-*; do cp "$f" "$c/gif/"; done
for f in "$root"/tests/fixtures/pcx-*; do cp "$f" "$c/pcx/"; done
for f in "$root"/tests/fixtures/dcx-*; do cp "$f" "$c/dcx/"; done
for f in "$root"/tests/fixtures/tiff-*; do cp "$f" "$c/tiff/"; done
for f in "$root"/tests/fixtures/jp2-* "$root"/tests/fixtures/j2k-*; do cp "$f" "$c/j2k/"; done
