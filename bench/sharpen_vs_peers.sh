#!/bin/bash
# The quick "Повышение резкости" run on one 4000 x 3000 photo-like JPEG
# (decode, AutoSharp(68, 0.035), encode), side by side with GraphicsMagick's
# "-unsharp 0x1+1+0.05" and libvips' "sharpen", both single-threaded, each
# a whole command from JPEG to JPEG. Prints the best CPU time (user + sys)
# of three runs, ours / theirs, and peak memory, also in bytes per pixel
# beyond the 3 bytes per pixel of the image itself.
#
#   bench/sharpen_vs_peers.sh [build-dir]   (default build-bench)
set -euo pipefail

build=${1:-build-bench}
ours="$build/bench/sharpen_run"
maker="$build/bench/filters_bench"
for t in "$ours" "$maker"; do
  [[ -x $t ]] || { echo "build $t first (-DPIXVERB_BENCH=ON)" >&2; exit 1; }
done
for p in gm vips cjpeg /usr/bin/time; do
  command -v $p >/dev/null || { echo "$p not found (scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$maker" --write-ppm "$work/in.ppm"
cjpeg -quality 90 "$work/in.ppm" >"$work/in.jpg"
pixels=$((4000 * 3000))

# Best of three: "cpu_seconds peak_kB".
measure() {
  local best_cpu= best_mem=
  for _ in 1 2 3; do
    /usr/bin/time -f "%U %S %M" -o "$work/t" "$@" >/dev/null 2>&1
    read -r u s m <"$work/t"
    local cpu
    cpu=$(python3 -c "print('%.3f' % ($u + $s))")
    if [[ -z $best_cpu ]] || python3 -c "import sys; sys.exit(0 if $cpu < $best_cpu else 1)"; then
      best_cpu=$cpu
    fi
    [[ -z $best_mem || $m -lt $best_mem ]] && best_mem=$m
  done
  echo "$best_cpu $best_mem"
}

export VIPS_CONCURRENCY=1 OMP_NUM_THREADS=1
read -r our_cpu our_mem < <(measure "$ours" "$work/in.jpg" "$work/ours.jpg")
read -r gm_cpu gm_mem < <(measure gm convert -limit threads 1 "$work/in.jpg" -unsharp 0x1+1+0.05 "$work/gm.jpg")
read -r vips_cpu vips_mem < <(measure vips sharpen "$work/in.jpg" "$work/vips.jpg")

row() {  # name cpu peak_kB
  python3 -c "
import sys
name, cpu, kb, ours = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
px = $pixels
print('%-34s %8.3f %9.2f %9.0f %12.1f' % (name, cpu, ours / cpu, kb / 1024, kb * 1024.0 / px - 3))
" "$1" "$2" "$3" "$our_cpu"
}
printf '%-34s %8s %9s %9s %12s\n' "command (4000 x 3000 JPEG)" "cpu s" "ours/it" "peak MB" "B/px beyond"
row "ours: quick sharpen run" "$our_cpu" "$our_mem"
row "gm -unsharp 0x1+1+0.05 (1 thread)" "$gm_cpu" "$gm_mem"
row "vips sharpen (1 thread)" "$vips_cpu" "$vips_mem"
