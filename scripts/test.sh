#!/bin/sh
# Sets up, builds and runs every test: once in the normal build, once
# under AddressSanitizer and UndefinedBehaviorSanitizer. Warnings are
# errors, and changed C++ files must be clang-formatted.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh

JOBS=$(nproc)

./scripts/check-format.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXVERB_WERROR=ON
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPIXVERB_SANITIZE=ON -DPIXVERB_WERROR=ON
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"
