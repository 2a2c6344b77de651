#!/bin/bash
# Times our JPEG -> PNG and JPEG -> JPEG (quality 80) conversions of a
# 4000 x 3000 photo-like JPEG (quality 90) beside ImageMagick's
#   convert photo.jpg out.png
#   convert photo.jpg -quality 80 out.jpg
# both single-threaded (-limit thread 1), and prints our time / theirs.
# Ours is the front end loading and saving files in-process; ImageMagick's
# is its whole command, shown also without its start-up (the same command
# on a 1 x 1 image).
#
#   bench/jpeg_png_vs_imagemagick.sh [build-dir]   (default build-bench)
set -euo pipefail

build=${1:-build-bench}
bench="$build/bench/jpeg_png_bench"
im=convert-im6.q16
[[ -x $bench ]] || { echo "build $bench first (-DPIXVERB_BENCH=ON)" >&2; exit 1; }
command -v $im >/dev/null || { echo "$im not found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write-jpeg "$work/photo.jpg"

. "$(dirname "$0")/timing.sh"

TMPDIR="$work" "$bench" --benchmark_filter='FrontEnd' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/ours.json" 2>/dev/null
ours() {  # the median of the repetitions, in milliseconds
  python3 -c '
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if b.get("run_name", "").startswith(sys.argv[2]) and b.get("aggregate_name") == "median":
        print("%.1f" % b["real_time"])
        break
' "$work/ours.json" "$1"
}

$im -size 1x1 xc:white "$work/tiny.jpg"
start_png=$(best_ms $im -limit thread 1 "$work/tiny.jpg" "$work/tiny.png")
start_jpg=$(best_ms $im -limit thread 1 "$work/tiny.jpg" -quality 80 "$work/tiny2.jpg")
im_png=$(best_ms $im -limit thread 1 "$work/photo.jpg" "$work/out.png")
im_jpg=$(best_ms $im -limit thread 1 "$work/photo.jpg" -quality 80 "$work/out.jpg")
our_png=$(ours BM_FrontEndJpegToPng)
our_jpg=$(ours BM_FrontEndJpegToJpeg80)

printf '%-26s %10s %14s %18s %8s %8s\n' conversion "ours ms" "ImageMagick ms" "IM w/o start ms" ratio "ratio2"
row() {
  python3 -c '
import sys
name, ours, im, start = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print("%-26s %10.1f %14.0f %18.0f %8.2f %8.2f" % (name, ours, im, im - start, ours / im, ours / max(im - start, 1)))
' "$@"
}
row "jpeg -> png (default)" "$our_png" "$im_png" "$start_png"
row "jpeg -> jpeg q80" "$our_jpg" "$im_jpg" "$start_jpg"
echo "ratio = ours / ImageMagick's whole command; ratio2 = ours / ImageMagick without start-up"
