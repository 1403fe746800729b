#!/usr/bin/env bash
# Builds the plug-in and its render host, then renders ten seconds of a generated programme-like
# signal through the plug-in at its default settings and says what it did.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build brevaneqz-render >/dev/null
./build/brevaneqz-render --test-signal 10 build/demo.wav "$@"
