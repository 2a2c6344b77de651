#!/bin/bash
# Times our JPEG -> J2K conversion (lossless, and rate 0.8 = opj_compress
# -r 1.25) and our J2K load of the 4000 x 3000 photo-like image beside
#   opj_compress -i photo.ppm -o out.j2k [-r 1.25] -threads N
#   opj_decompress -i photo.j2k -o out.ppm -threads N
# on the same pixels (the PPM holds what the photo JPEG decodes to) with
# the same options and thread counts, and prints ours / theirs. Ours
# includes the JPEG decode; theirs includes reading or writing the PPM.
#
#   bench/j2k_vs_opj.sh [build-dir]   (default build-bench)
set -euo pipefail

build=${1:-build-bench}
bench="$build/bench/j2k_bench"
[[ -x $bench ]] || { echo "build $bench first (-DPIXVERB_BENCH=ON)" >&2; exit 1; }
for t in opj_compress opj_decompress; do
  command -v $t >/dev/null || { echo "$t not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/"
"$bench" --write-ppm "$work/photo.ppm"
"$bench" --write-j2k "$work/photo.j2k"

. "$(dirname "$0")/timing.sh"
quiet() { "$@" 2>/dev/null; }

"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/ours.json" 2>/dev/null
ours() {  # the median of the repetitions, in milliseconds
  python3 -c '
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if b.get("run_name", "") == sys.argv[2] and b.get("aggregate_name") == "median":
        print("%.1f" % b["real_time"])
        break
' "$work/ours.json" "$1"
}

row() {
  python3 -c '
import sys
name, ours, theirs, base = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print("%-30s %9.0f %9.0f %7.3f %9.0f %9.0f" % (name, ours, theirs, ours / theirs, ours / base, theirs / base))
' "$@"
}

base=$(ours BM_Memcpy)
printf '%-30s %9s %9s %7s %9s %9s\n' run "ours ms" "peer ms" ratio "ours/cpy" "peer/cpy"
for n in 1 2; do
  peer=$(best_ms quiet opj_compress -i "$work/photo.ppm" -o "$work/o.j2k" -threads $n)
  row "jpeg -> j2k lossless, $n thr" "$(ours BM_JpegToJ2k/100/$n/real_time)" "$peer" "$base"
  peer=$(best_ms quiet opj_compress -i "$work/photo.ppm" -o "$work/o.j2k" -r 1.25 -threads $n)
  row "jpeg -> j2k rate 0.8, $n thr" "$(ours BM_JpegToJ2k/80/$n/real_time)" "$peer" "$base"
  peer=$(best_ms quiet opj_decompress -i "$work/photo.j2k" -o "$work/o.ppm" -threads $n)
  row "j2k load, $n thr" "$(ours BM_J2kLoad/$n/real_time)" "$peer" "$base"
done
echo "ratio = ours / peer (same run); */cpy = time / one memcpy of the image ($base ms)"
