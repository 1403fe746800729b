#!/usr/bin/env bash
# Builds the plug-in and its render host, then renders ten seconds of a generated programme-like
# signal through the plug-in with a factory preset (or the options given) and prints the loudness
# before and after.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build's output is shown only when it fails: ninja prints compiler errors on stdout.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
build() {
  "$@" >"$log" 2>&1 && return 0
  cat "$log" >&2
  echo "demo: '$*' failed (its output is above); scripts/setup.sh installs what the build needs" >&2
  exit 1
}
echo "demo: building the plug-in and the render tool in build/"
build cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
build ninja -C build brevaneqz-render
if [ $# -eq 0 ]; then set -- --preset 'Spotify -14 LUFS'; fi
./build/brevaneqz-render --test-signal 10 "$@" build/demo.wav
