#!/bin/bash
# Times Blur(4.0) beside ImageMagick's "-blur 0x4" and libvips' "gaussblur 4",
# both single-threaded, on the same 4000 x 3000 photo-like image, and prints
# our time / theirs. A peer's time is its whole command minus the same
# command without the blur (its own read and write). Also prints our times
# and peak memory for AutoSharp, AddSoftShadow and AutoImageEnhance1.
#
#   bench/filters_vs_peers.sh [build-dir]   (default build-bench)
set -euo pipefail

build=${1:-build-bench}
bench="$build/bench/filters_bench"
im=convert-im6.q16
[[ -x $bench ]] || { echo "build $bench first (-DPIXVERB_BENCH=ON)" >&2; exit 1; }
command -v $im >/dev/null || { echo "$im not found" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips not found (libvips-tools)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write-ppm "$work/in.ppm"
vips copy "$work/in.ppm" "$work/in.v"

. "$(dirname "$0")/timing.sh"

im_base=$(best_ms $im -limit thread 1 "$work/in.ppm" "$work/out.ppm")
im_blur=$(best_ms $im -limit thread 1 "$work/in.ppm" -blur 0x4 "$work/out.ppm")
export VIPS_CONCURRENCY=1
vips_base=$(best_ms vips copy "$work/in.v" "$work/out.v")
vips_blur=$(best_ms vips gaussblur "$work/in.v" "$work/out.v" 4)
im_ms=$((im_blur - im_base))
vips_ms=$((vips_blur - vips_base))

"$bench" --benchmark_min_time=0.3 --benchmark_format=json >"$work/ours.json" 2>/dev/null
field() {  # benchmark name, field (real_time in ms or a counter)
  python3 -c '
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if b["name"].split("/")[0] == sys.argv[2]:
        v = b[sys.argv[3]]
        if sys.argv[3] == "real_time":
            v *= {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        print("%.2f" % v)
' "$work/ours.json" "$1" "$2"
}
ratio() { python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) / max(float(sys.argv[2]), 1)))" "$1" "$2"; }

blur=$(field BM_Blur real_time)
memcpy=$(field BM_Memcpy real_time)
printf '%-28s %10s\n' "memcpy of the image (ms)" "$memcpy"
printf '%-28s %10s\n' "Blur(4.0) ours (ms)" "$blur"
printf '%-28s %10s   ours/theirs %s\n' "ImageMagick -blur 0x4 (ms)" "$im_ms" "$(ratio "$blur" "$im_ms")"
printf '%-28s %10s   ours/theirs %s\n' "vips gaussblur 4 (ms)" "$vips_ms" "$(ratio "$blur" "$vips_ms")"
echo
printf '%-22s %10s %12s %14s\n' "operation" "ms" "x memcpy" "peak B/px"
for name in BM_Blur BM_AutoSharp BM_AddSoftShadow BM_AutoImageEnhance1; do
  t=$(field $name real_time)
  printf '%-22s %10s %12s %14s\n' "$name" "$t" "$(ratio "$t" "$memcpy")" "$(field $name peak_B_per_px)"
done
