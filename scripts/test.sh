#!/usr/bin/env bash
# Builds everything and runs every test: the release build, then the same tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails the run, then the
# Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== address and undefined-behaviour sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBREVANEQZ_SANITIZE=address,undefined -DBREVANEQZ_BENCH=OFF >/dev/null
ninja -C build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== Windows build: imports and exports, the validator and the unit tests under Wine"
JOBS="$jobs" scripts/windows-check.sh

echo "== all tests passed"
