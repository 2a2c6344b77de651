#!/bin/sh
# Runs a fuzzing campaign: fuzz/run.sh TARGET SECONDS [libFuzzer options...]
# TARGET is one of bmp ico psd jpeg png gif pcx dcx tiff j2k exif tiffdir
# formats_lvs generalus.
# Builds the libFuzzer programs in build-fuzz (clang, ASan, UBSan), copies the
# seed corpus to build-fuzz/corpus/TARGET (new inputs land there) and saves
# crashing inputs in build-fuzz/findings/TARGET; move each into
# fuzz/crashers/TARGET once it is fixed, so that CI replays it.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seeds=$root/fuzz/corpus/$target
[ -d "$seeds" ] || { echo "no seed corpus for $target" >&2; exit 2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPIXVERB_FUZZ=ON -DPIXVERB_TESTS=OFF -DPIXVERB_QT=OFF
fi
cmake --build "$build" --target "fuzz_$target"

corpus=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
if [ -d "$root/fuzz/crashers/$target" ]; then
  cp -n "$root/fuzz/crashers/$target"/* "$corpus"/ 2>/dev/null || true
fi
dict=$root/fuzz/$target.dict
[ -f "$dict" ] && set -- "-dict=$dict" "$@"

# Allocation beyond 512 MB is a finding: readers bound what files make them allocate.
exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$corpus"
