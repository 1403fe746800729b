#!/usr/bin/env bash
# Builds everything and runs every test: the release build, the same build and tests with clang
# (where any warning fails the build), the same tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the run, the tests labelled tsan with
# ThreadSanitizer, then the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== clang build"
# -Werror reaches the third-party targets too; they build clean with clang.
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror >/dev/null
ninja -C build-clang
ctest --test-dir build-clang --output-on-failure -j "$jobs"

echo "== address and undefined-behaviour sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBREVANEQZ_SANITIZE=address,undefined -DBREVANEQZ_BENCH=OFF >/dev/null
ninja -C build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== thread sanitizer on the tests that share state between threads"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBREVANEQZ_SANITIZE=thread -DBREVANEQZ_BENCH=OFF >/dev/null
ninja -C build-tsan tsan_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs"

echo "== Windows build: imports and exports, the validator and the unit tests under Wine"
JOBS="$jobs" scripts/windows-check.sh

echo "== all tests passed"
