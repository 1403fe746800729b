#!/usr/bin/env bash
# Builds the Windows x64 bundle with mingw-w64, checks what the DLL imports and exports, runs the
# SDK's validator (built for Windows) on it under Wine, and runs the Windows unit tests under Wine.
# Exits non-zero on any failure.
#
#   scripts/windows-check.sh            build folder build-win (or $BREVANEQZ_WIN_BUILD)
#   JOBS=8 scripts/windows-check.sh     parallel jobs for ninja and ctest (default 4)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BREVANEQZ_WIN_BUILD:-$root/build-win}"
jobs="${JOBS:-4}"
objdump=x86_64-w64-mingw32-objdump
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
bundle="$build/BrevaneQZ.vst3"
dll="$bundle/Contents/x86_64-win/BrevaneQZ.vst3"

# The DLLs every Windows installation has; anything else would have to ship with the plug-in.
declare -A system_dll=()
for name in kernel32 user32 gdi32 advapi32 shell32 shlwapi ole32 oleaut32 msvcrt winhttp version \
            dwmapi shcore; do
  system_dll[$name.dll]=1
done
expected_exports='ExitDll GetPluginFactory InitDll'

fail() { echo "windows-check: $*" >&2; exit 1; }
step() { echo "windows-check: $*"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

for tool in x86_64-w64-mingw32-g++-posix "$objdump" "$wine" "$wineserver"; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/setup.sh"
done

mkdir -p "$build"
export WINEPREFIX="$build/wine" WINEDEBUG=-all
# The build's emulator uses the same prefix (cmake/windows.cmake). One wineserver serves every
# Wine start below and stops with this script.
# (A server left running for this prefix serves as well.)
mkdir -p "$WINEPREFIX"
"$wineserver" -p 2>/dev/null || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Booting the prefix here starts Wine's background services with this log as their output: started
# by the build's first Wine step instead, they would hold ninja's output pipe open for good.
t=$(now)
[ -f "$WINEPREFIX/system.reg" ] && boot=() || boot=(--init)
"$wine" wineboot "${boot[@]}" </dev/null >"$build/wineboot.log" 2>&1 ||
  { cat "$build/wineboot.log" >&2; fail "wineboot failed"; }
# No X display here: Wine's null display driver still gives the tests real windows and a monitor.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >>"$build/wineboot.log" 2>&1 ||
  fail "could not select Wine's null display driver"
step "Wine prefix ready in $(since "$t")"

t=$(now)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DBREVANEQZ_WINEPREFIX="$WINEPREFIX" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; fail "configure failed"; }
ninja -C "$build" -j"$jobs" || fail "build failed"
step "built in $(since "$t")"

[ -f "$dll" ] || fail "$dll was not built"
[ -f "$bundle/Contents/moduleinfo.json" ] || fail "the bundle has no moduleinfo.json"

pe="$("$objdump" -p "$dll")"
imports="$(awk '/DLL Name:/ { print tolower($3) }' <<<"$pe" | sort -u)"
[ -n "$imports" ] || fail "no import table found in $dll"
for name in $imports; do
  [ -n "${system_dll[$name]:-}" ] || fail "the DLL imports $name, which is not a system DLL"
done
# The export names follow the "[Ordinal/Name Pointer] Table" heading, one "[ n] Name" per line.
exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                on && /^\t\[ *[0-9]+\] / { print $NF; next }
                on { on = 0 }' <<<"$pe" | sort | paste -sd' ')"
[ "$exports" = "$expected_exports" ] || fail "the DLL exports '$exports', expected '$expected_exports'"
step "imports: $(paste -sd' ' <<<"$imports")"
step "exports: $exports"

# Never -selftest: the SDK's self test can hang.
t=$(now)
log="$build/validator.log"
if ! timeout 300 "$wine" "$build/validator.exe" "$bundle" >"$log" 2>&1; then
  grep -E '\[Failed\]|ERROR' "$log" >&2 || tail -n 40 "$log" >&2
  fail "the validator failed (full output in $log)"
fi
result="$(grep -E '^Result: [0-9]+ tests passed, 0 tests failed' "$log")" ||
  fail "the validator reported no result (full output in $log)"
step "validator: ${result#Result: } in $(since "$t")"

t=$(now)
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 || fail "Windows unit tests failed"
step "unit tests under Wine in $(since "$t")"
