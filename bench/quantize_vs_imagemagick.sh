#!/usr/bin/env bash
# Times the 256-colour palette conversion (neural network) of the 4000 x 3000
# photo-like image against ImageMagick's `+dither -colors 256` on the same
# image, with ImageMagick's bare read and write of the file subtracted.
#
# Usage: bench/quantize_vs_imagemagick.sh BUILD/bench/convert_bench [runs]
# Builds nothing; needs convert-im6.q16 and python3. Each figure is the best
# of `runs` (default 3); CPU time (user + sys) is reported beside wall time
# because the machine may be shared.
set -euo pipefail

bench=${1:?usage: $0 path/to/convert_bench [runs]}
runs=${2:-3}
im=convert-im6.q16
command -v "$im" >/dev/null || { echo "$im not found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write-ppm "$work/in.ppm"

# Best wall and CPU seconds of a command over the runs.
best_of() {
  local best_wall="" best_cpu="" t
  for _ in $(seq "$runs"); do
    t=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    read -r wall user sys <<<"$t"
    cpu=$(python3 -c "print($user + $sys)")
    best_wall=$(python3 -c "print(min(x for x in [$wall, ${best_wall:-$wall}]))")
    best_cpu=$(python3 -c "print(min(x for x in [$cpu, ${best_cpu:-$cpu}]))")
  done
  echo "$best_wall $best_cpu"
}

read -r q_wall q_cpu <<<"$(best_of "$im" -limit thread 1 "$work/in.ppm" +dither -colors 256 "$work/q.ppm")"
read -r io_wall io_cpu <<<"$(best_of "$im" -limit thread 1 "$work/in.ppm" "$work/io.ppm")"

"$bench" --benchmark_filter='^BM_ToPal256$' --benchmark_repetitions="$runs" \
  --benchmark_format=json >"$work/ours.json" 2>/dev/null

python3 - "$work/ours.json" "$q_wall" "$q_cpu" "$io_wall" "$io_cpu" <<'EOF'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[runs[0]["time_unit"]]
ours_wall = min(b["real_time"] for b in runs) * scale
ours_cpu = min(b["cpu_time"] for b in runs) * scale
q_wall, q_cpu, io_wall, io_cpu = map(float, sys.argv[2:6])
im_wall, im_cpu = q_wall - io_wall, q_cpu - io_cpu
print(f"ImageMagick +dither -colors 256: {q_wall:.3f} s wall, {q_cpu:.3f} s CPU")
print(f"ImageMagick read+write only:     {io_wall:.3f} s wall, {io_cpu:.3f} s CPU")
print(f"ImageMagick quantisation:        {im_wall:.3f} s wall, {im_cpu:.3f} s CPU")
print(f"SetPixelFormat(ie8pal), 256:     {ours_wall:.3f} s wall, {ours_cpu:.3f} s CPU")
print(f"ratio ours / ImageMagick:        {ours_wall / im_wall:.3f} wall, {ours_cpu / im_cpu:.3f} CPU")
EOF
