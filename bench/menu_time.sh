#!/bin/sh
# Wall time of `pixverb-shell menu` on 69 files next to a bare start of the
# same binary with --help. Usage: bench/menu_time.sh BUILD_DIR
set -eu
B="${1:-build}"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export WINDIR="$T/windows" XDG_DATA_HOME="$T/data" XDG_CONFIG_HOME="$T/config" QT_QPA_PLATFORM=offscreen
"$B/bin/pixverb-shell" register "$B/lib/libpixverb.so"
set --
for i in $(seq 1 69); do touch "$T/img$i.jpg"; set -- "$@" "$T/img$i.jpg"; done
now() { date +%s%N; }
runs=20
t0=$(now); for _ in $(seq $runs); do "$B/bin/pixverb-shell" --help >/dev/null; done; t1=$(now)
for _ in $(seq $runs); do "$B/bin/pixverb-shell" menu "$@" >/dev/null; done; t2=$(now)
help=$(( (t1 - t0) / runs / 1000 )); menu=$(( (t2 - t1) / runs / 1000 ))
echo "--help: ${help} us   menu on 69 files: ${menu} us   ratio: $(echo "scale=2; $menu / $help" | bc)"
