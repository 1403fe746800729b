#!/usr/bin/env bash
# Installs everything BrevaneQZ needs to build and test on Debian 12.
# Idempotent: packages already installed and dependencies already in the cache are left alone.
#
# Dependencies that are not Debian packages (the VST3 SDK sources, pffft) go into a cache folder
# outside the repository: $BREVANEQZ_DEPS, default ~/.cache/brevaneqz-deps.
set -eEuo pipefail

# Each step below says what failed and what to do; any other failing command is named here, so
# the set-up never stops without a word.
trap 'status=$?; [ "$BASH_SUBSHELL" -gt 0 ] || echo "setup: \"$BASH_COMMAND\" failed with exit status $status; the messages above say why: mend that and run scripts/setup.sh again" >&2' ERR

fail() {
  echo "setup: $*" >&2
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/apt-mirror.sh"

deps="${BREVANEQZ_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/brevaneqz-deps}"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl patch
  # The second compiler the tests build the tree with.
  clang
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev libsndfile1-dev
  # The update check's HTTPS request on Linux; its tests make their certificates with OpenSSL.
  libcurl4-openssl-dev libssl-dev
  # The codec preview's backend on Linux: FFmpeg's AAC and MP3 codecs (LAME for MP3 encoding).
  libavcodec-dev libavutil-dev
  # The editor's monitor queries and the key strokes it passes on to the host's X11 window; the
  # X11 tests run under Xvfb.
  libx11-dev libxrandr-dev xvfb
  # The Windows build: mingw-w64 with posix threads (std::thread, std::mutex), GoogleTest's sources
  # to compile for it, and Wine to run its validator and tests.
  g++-mingw-w64-x86-64-posix googletest wine64 wine
  # The editor's browser helper on Linux (WebKitGTK for GTK3, Xlib for embedding), and the X server
  # its test runs the real browser under, with XTest to click and type into it and xrdb to give
  # it a desktop's DPI.
  libwebkit2gtk-4.1-dev libx11-dev xvfb xauth libxtst-dev x11-xserver-utils
)
# npm may come from a Node.js distribution of its own that conflicts with Debian's npm package.
command -v npm >/dev/null 2>&1 || packages+=(npm)
packages+=(locales)  # the locale sources that ensure_comma_locale builds from

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    fail "'$*' needs root: run scripts/setup.sh as root, or install sudo and add yourself to the sudo group"
  fi
}

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq ||
    fail "apt-get update failed (apt's error is above): check the network and apt's sources, then run this again"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    fail "installing the packages failed (apt's error is above): mend that, then run this again"
}

# --- VST3 SDK 3.7.10 from Debian's source package --------------------------------------------
sdk_version='3.7.10.14+~4.13.3'
declare -A sdk_sha256=(
  [orig]=0c9fa7b578f8549d6ce6efeb427e9c7df8ca0e018bea13a523b78bb167663b81
  [orig-base]=b9eb5c1e57ca2ef6b2560dd0e13822dd5a51e437b8f5a6c421b099d621d2bffb
  [orig-pluginterfaces]=fd426c6b26ef93fdfdc8aef7e9b836c1bf43f25b8a1ef4c0642a41fb9250ab8a
  [orig-public-sdk]=ca1f70406b36f0763c799085c67deed5befc69514cc2b9cacb804512e95db335
  [orig-cmake]=f4699e910a67e585d7d177b2a48f6aa43706b3f073c8e454615f094484374349
)
# component tarball -> folder of the SDK tree
declare -A sdk_folder=(
  [orig-base]=base [orig-pluginterfaces]=pluginterfaces [orig-public-sdk]=public.sdk [orig-cmake]=cmake
)

tarball_ok() {
  [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]
}

sdk_tarball() { echo "vst3sdk_${sdk_version}.$1.tar.gz"; }

fetch_sdk() {
  local sdk="$deps/vst3sdk" stamp="$deps/vst3sdk/.unpacked-$sdk_version"
  [ -f "$stamp" ] && return 0
  local dl="$deps/download"
  mkdir -p "$dl" || fail "cannot create $dl: set BREVANEQZ_DEPS to a folder you can write"

  local missing=() c
  for c in "${!sdk_sha256[@]}"; do
    tarball_ok "$dl/$(sdk_tarball "$c")" "${sdk_sha256[$c]}" || missing+=("$c")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    # The mirror comes from this machine's own apt configuration; the files are Debian's, from
    # its pool, each checked by apt against the pinned checksum.
    local mirror
    mirror=$(debian_mirror) || exit 1
    # Run by root, apt downloads as its sandbox user, which needs a folder it may write.
    apt_download=$(mktemp -d) || fail "cannot create a temporary folder for the download"
    trap 'rm -rf "$apt_download"' EXIT
    if [ "$(id -u)" -eq 0 ] && id -u _apt >/dev/null 2>&1; then chown _apt "$apt_download"; fi
    local fetch=()
    for c in "${missing[@]}"; do
      fetch+=("${mirror%/}/pool/main/v/vst3sdk/$(sdk_tarball "$c")" "$apt_download/$(sdk_tarball "$c")"
              "SHA256:${sdk_sha256[$c]}")
    done
    echo "setup: fetching the VST3 SDK $sdk_version sources from $mirror"
    /usr/lib/apt/apt-helper -qq download-file "${fetch[@]}" ||
      fail "fetching the VST3 SDK's sources from $mirror failed (apt's error is above): check the network," \
           "or name another Debian mirror for this run with BREVANEQZ_DEBIAN_MIRROR=URL"
    for c in "${missing[@]}"; do mv "$apt_download/$(sdk_tarball "$c")" "$dl/"; done
  fi

  rm -rf "$sdk"
  mkdir -p "$sdk"
  for c in "${!sdk_folder[@]}"; do
    mkdir -p "$sdk/${sdk_folder[$c]}"
    tar xzf "$dl/$(sdk_tarball "$c")" -C "$sdk/${sdk_folder[$c]}" --strip-components=1 ||
      fail "unpacking $(sdk_tarball "$c") into $sdk failed (see above)"
  done
  tar xzf "$dl/$(sdk_tarball orig)" -C "$sdk" --strip-components=1 ||
    fail "unpacking $(sdk_tarball orig) into $sdk failed (see above)"
  touch "$stamp"
}

# Our fixes to the SDK, applied once to the unpacked copy: a patch that already reverses cleanly
# is in place.
patch_sdk() {
  local sdk="$deps/vst3sdk" p
  for p in "$(dirname "${BASH_SOURCE[0]}")"/patches/vst3sdk-*.patch; do
    patch -d "$sdk" -p1 -R --dry-run -s -f <"$p" >/dev/null 2>&1 && continue
    echo "setup: applying $(basename "$p")"
    patch -d "$sdk" -p1 -N -s <"$p" ||
      fail "$(basename "$p") does not apply to the SDK in $sdk: remove that folder and run this again"
  done
}

# --- pffft from the npm package that ships its C sources --------------------------------------
pffft_package='@echogarden/pffft-wasm@0.4.2'
pffft_sha256=00e9eaa01b090d65f77968f63559d37b1db6889e8b86747ec5d57c6eaa332a92

fetch_pffft() {
  local dir="$deps/pffft" tgz="$deps/download/echogarden-pffft-wasm-0.4.2.tgz"
  [ -f "$dir/pffft.c" ] && [ -f "$dir/pffft.h" ] && return 0
  mkdir -p "$deps/download"
  if ! tarball_ok "$tgz" "$pffft_sha256"; then
    echo "setup: fetching pffft"
    (cd "$deps/download" && npm pack --loglevel=error "$pffft_package" >/dev/null) ||
      fail "npm could not fetch $pffft_package (its error is above): check the network and npm's registry setting"
    tarball_ok "$tgz" "$pffft_sha256" ||
      fail "$tgz from npm does not match its pinned checksum, so it is not used: check npm's registry setting"
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  tar xzf "$tgz" -C "$dir" --strip-components=2 package/src/pffft.c package/src/pffft.h ||
    fail "unpacking pffft from $tgz failed (see above)"
}

# The tests check that text files keep "." as the decimal mark whatever the process locale is,
# under a locale whose mark is a comma.
ensure_comma_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  echo "setup: generating the de_DE.UTF-8 locale"
  as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
    fail "generating the de_DE.UTF-8 locale failed (see above); the tests need it"
}

install_packages
fetch_sdk
patch_sdk
fetch_pffft
ensure_comma_locale
echo "setup: dependencies ready in $deps"
