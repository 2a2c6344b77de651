#!/bin/bash
# Times the processor's operations beside ImageMagick, single-threaded, on
# the same 4000 x 3000 photo-like image, and prints our time / ImageMagick's
# for each pair. ImageMagick's time is its whole command minus the same
# command without the operation (its own read and write of the PPM).
#
#   bench/processor_vs_imagemagick.sh [build-dir]   (default build-bench)
set -euo pipefail

build=${1:-build-bench}
bench="$build/bench/processor_bench"
im=convert-im6.q16
[[ -x $bench ]] || { echo "build $bench first (-DPIXVERB_BENCH=ON)" >&2; exit 1; }
command -v $im >/dev/null || { echo "$im not found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write-ppm "$work/in.ppm"

. "$(dirname "$0")/timing.sh"

im_op_ms() {  # ImageMagick time of the operation alone
  local base op
  base=$(best_ms $im -limit thread 1 "$work/in.ppm" "$work/out.ppm")
  op=$(best_ms $im -limit thread 1 "$work/in.ppm" "$@" "$work/out.ppm")
  echo $((op - base))
}

# Our times (milliseconds per operation, real time) from the same machine now.
"$bench" --benchmark_filter='Memcpy|ConvertToGray|BM_Negative$|Colorize|Resample/6/' \
  --benchmark_min_time=0.5 --benchmark_format=json >"$work/ours.json" 2>/dev/null
ours() {
  python3 -c '
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if b["name"] == sys.argv[2]:
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        print("%.2f" % (b["real_time"] * scale))
' "$work/ours.json" "$1"
}

# The filter is a setting and must come before the resize it applies to.
declare -a pairs=(
  "BM_Resample/6/800|-filter Mitchell -resize 800x"
  "BM_Resample/6/8000|-filter Mitchell -resize 8000x"
  "BM_ConvertToGray|-colorspace gray"
  "BM_Negative|-negate"
  "BM_Colorize|-sepia-tone 80%"
)
printf '%-22s %10s %14s %8s\n' "operation" "ours ms" "ImageMagick ms" "ratio"
printf '%-22s %10s\n' "memcpy (baseline)" "$(ours BM_Memcpy)"
for pair in "${pairs[@]}"; do
  name=${pair%%|*}
  # shellcheck disable=SC2086
  theirs=$(im_op_ms ${pair#*|})
  mine=$(ours "$name")
  ratio=$(python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) / max(float(sys.argv[2]), 1)))" "$mine" "$theirs")
  printf '%-22s %10s %14s %8s   (%s)\n' "$name" "$mine" "$theirs" "$ratio" "${pair#*|}"
done
