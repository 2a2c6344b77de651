#!/bin/bash
# Times TIFF writing of the 4000 x 3000 photo-like image beside the peers,
# in one run: ours (tiff_bench, in-process, median of 3) for none, LZW,
# PackBits and Group 4 of a 1-bit page; ImageMagick and GraphicsMagick
# single-threaded (whole commands from PPM); tiffcp -c lzw|none from an
# uncompressed TIFF and tiffcp -c g4 of the 1-bit page (libtiff's coders
# plus its own reading). Prints ms and our time / theirs.
#
#   bench/tiff_vs_peers.sh [build-dir]   (default build-bench)
set -euo pipefail

build=${1:-build-bench}
bench="$build/bench/tiff_bench"
[[ -x $bench ]] || { echo "build $bench first (-DPIXVERB_BENCH=ON)" >&2; exit 1; }
im=convert-im6.q16

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write-ppm "$work/photo.ppm"
$im "$work/photo.ppm" -compress none "$work/photo.tif"
$im "$work/photo.ppm" -threshold 50% -type bilevel -depth 1 -compress none "$work/page.tif"

. "$(dirname "$0")/timing.sh"

TMPDIR="$work" "$bench" --benchmark_filter='Tiff' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/ours.json" 2>/dev/null
ours() {
  python3 -c '
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_name", "") == sys.argv[2] and b.get("aggregate_name") == "median":
        print("%.0f" % b["real_time"]); break
' "$work/ours.json" "$1"
}
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

for pair in "none:None:none:BM_TiffNone" "lzw:LZW:lzw:BM_TiffLzw" "rle:RLE::BM_TiffPackBits"; do
  IFS=: read -r imc gmc tc name <<<"$pair"
  o=$(ours "$name")
  i=$(best_ms $im -limit thread 1 "$work/photo.ppm" -compress "$imc" "$work/im.tif")
  g=$(best_ms gm convert -limit threads 1 "$work/photo.ppm" -compress "$gmc" "$work/gm.tif")
  line="$name ours ${o} ms  im ${i} ms ($(ratio "$o" "$i"))  gm ${g} ms ($(ratio "$o" "$g"))"
  if [[ -n $tc ]]; then
    t=$(best_ms tiffcp -c "$tc" "$work/photo.tif" "$work/tc.tif")
    line="$line  tiffcp ${t} ms ($(ratio "$o" "$t"))"
  fi
  echo "$line"
done
o=$(ours BM_TiffG4)
t=$(best_ms tiffcp -c g4 "$work/page.tif" "$work/g4.tif")
echo "BM_TiffG4 ours ${o} ms  tiffcp -c g4 ${t} ms ($(ratio "$o" "$t"))"
