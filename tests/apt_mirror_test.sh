#!/usr/bin/env bash
# The set-up's Debian mirror discovery (scripts/apt-mirror.sh) over fixture apt configuration
# folders, each run as setup.sh runs it: sourced under `set -euo pipefail`.
#
#   apt_mirror_test.sh APT_MIRROR_SH FIXTURES_FOLDER
set -uo pipefail
discovery=$1 fixtures=$2
unset BREVANEQZ_DEBIAN_MIRROR  # the cases are about apt's sources
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fixture folder | what the discovery prints: a mirror, or "fails: " and a line of its message.
# Each folder gets an empty sources.list.d/ where it has none, as the Debian installer leaves it;
# "-" is a folder with nothing in it.
cases=(
  "stock-installer|http://deb.debian.org/debian/"
  "debian-installer|http://ftp.fr.debian.org/debian/"
  "security-first|http://deb.debian.org/debian/"
  "deb822-cloud|http://deb.debian.org/debian/"
  "deb822-disabled-and-several-uris|https://mirror-a.example.net/debian/"
  "one-line-options-in-parts|https://mirror.example.edu/debian/"
  "both-list-and-sources|http://ftp.de.debian.org/debian/"
  "list-before-parts|http://first.example.org/debian/"
  "third-party-first|http://deb.debian.org/debian/"
  "dvd-only|fails: name no Debian mirror, so the VST3 SDK's sources cannot be fetched."
  "none|fails: setup: add one, e.g. the line \"deb http://deb.debian.org/debian bookworm main\" to @/sources.list,"
  "none|fails: setup: or name one for this run: BREVANEQZ_DEBIAN_MIRROR=http://deb.debian.org/debian scripts/setup.sh"
  "-|fails: name no Debian mirror"
  "malformed|fails: apt cannot read its list of sources in @ (its error is above): mend it, then run this again"
)

failed=0
check() {  # name, expected, status, stdout, stderr
  local name=$1 want=$2 status=$3 out=$4 err=$5
  if [[ $want == "fails: "* ]]; then
    want=${want#fails: }
    [ "$status" -ne 0 ] && [ -z "$out" ] && [[ $err == *"$want"* ]] && return 0
  else
    [ "$status" -eq 0 ] && [ "$out" = "$want" ] && return 0
  fi
  printf 'FAIL %s: expected %s\n  exit status %s\n  stdout: %s\n  stderr: %s\n' "$name" "$2" "$status" "$out" "$err"
  failed=1
}

discover() {  # apt configuration folder
  bash -euo pipefail -c 'source "$1"; debian_mirror "$2"' apt-mirror "$discovery" "$1" >"$work/out" 2>"$work/err"
}

for entry in "${cases[@]}"; do
  name=${entry%%|*} want=${entry#*|}
  dir="$work/etc-${name//-/_}"
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ "$name" != - ]; then
    [ -d "$fixtures/$name" ] || { echo "FAIL $name: no fixture folder $fixtures/$name"; failed=1; continue; }
    cp -r "$fixtures/$name/." "$dir/"
    mkdir -p "$dir/sources.list.d"
  fi
  discover "$dir"
  check "$name" "${want//@/$dir}" $? "$(cat "$work/out")" "$(cat "$work/err")"
done

# A mirror named for the run stands in for discovery, even where apt's sources name none.
BREVANEQZ_DEBIAN_MIRROR=http://named.example.org/debian discover "$fixtures/none"
check "BREVANEQZ_DEBIAN_MIRROR" http://named.example.org/debian $? "$(cat "$work/out")" "$(cat "$work/err")"

[ "$failed" -eq 0 ] && echo "apt mirror discovery: ${#cases[@]} fixture cases and the named mirror pass"
exit "$failed"
