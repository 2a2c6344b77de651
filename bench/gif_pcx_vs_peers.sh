#!/bin/bash
# Times our JPEG -> GIF quick-run work (load, 256-colour GIF save) on the
# 4000 x 3000 photo-like JPEG beside
#   gm convert photo.jpg out.gif
#   convert-im6.q16 photo.jpg out.gif
# and our GIF decoding beside ImageMagick's (convert-im6.q16 photo.gif null:),
# all single-threaded, then runs the in-process benchmarks (quantiser,
# mapping, LZW, PCX beside fread / fwrite). Ratios are ours / theirs.
#
#   bench/gif_pcx_vs_peers.sh [build-dir]   (default build-bench)
set -euo pipefail

build=${1:-build-bench}
bench="$build/bench/gif_pcx_bench"
im=convert-im6.q16
[[ -x $bench ]] || { echo "build $bench first (-DPIXVERB_BENCH=ON)" >&2; exit 1; }
command -v $im >/dev/null || { echo "$im not found" >&2; exit 1; }
command -v gm >/dev/null || { echo "gm not found (graphicsmagick)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write-ppm "$work/photo.ppm"
$im "$work/photo.ppm" -quality 90 "$work/photo.jpg"

. "$(dirname "$0")/timing.sh"
export OMP_NUM_THREADS=1

ours_gif=$(best_ms "$bench" --convert-gif "$work/photo.jpg" "$work/ours.gif")
gm_gif=$(best_ms gm convert -limit threads 1 "$work/photo.jpg" "$work/gm.gif")
im_gif=$(best_ms $im -limit thread 1 "$work/photo.jpg" "$work/im.gif")
ours_dec=$(best_ms "$bench" --decode-gif "$work/ours.gif")
im_dec=$(best_ms $im -limit thread 1 "$work/ours.gif" null:)

ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }
printf '%-34s %8s %8s %8s\n' "" "ours ms" "peer ms" ratio
printf '%-34s %8s %8s %8s\n' "jpeg -> gif vs gm convert" "$ours_gif" "$gm_gif" "$(ratio "$ours_gif" "$gm_gif")"
printf '%-34s %8s %8s %8s\n' "jpeg -> gif vs convert-im6.q16" "$ours_gif" "$im_gif" "$(ratio "$ours_gif" "$im_gif")"
printf '%-34s %8s %8s %8s\n' "gif decode vs convert-im6.q16" "$ours_dec" "$im_dec" "$(ratio "$ours_dec" "$im_dec")"

TMPDIR="$work" "$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '_median|Benchmark'
