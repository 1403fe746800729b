#!/usr/bin/env bash
# Builds the plug-in and its render host, then renders ten seconds of a generated programme-like
# signal through the plug-in with a factory preset (or the options given) and prints the loudness
# before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build brevaneqz-render >/dev/null
if [ $# -eq 0 ]; then set -- --preset 'Spotify -14 LUFS'; fi
./build/brevaneqz-render --test-signal 10 "$@" build/demo.wav
