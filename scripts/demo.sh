#!/bin/sh
# Sets up, builds and runs the product's main job.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target pixverb-demo
./build/pixverb-demo "${1:-demo-out}"
