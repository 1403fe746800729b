# Finds the Debian mirror this machine's apt uses; sourced by setup.sh.
#
# apt reads its sources itself (`apt-get indextargets`), so every layout it accepts counts as it
# counts for apt: one-line sources.list and *.list files with their options and comments, deb822
# *.sources files with several URIs and "Enabled: no" stanzas, both at once.

# A Debian archive suite: a release's codename or alias, or its updates or backports. Third-party
# repositories use suites of their own, and the security archive holds security updates only.
debian_suite='^(buster|bullseye|bookworm|trixie|forky|duke|sid|oldoldstable|oldstable|stable|testing|unstable)(-updates|-backports)?$'

# debian_mirror [APT_ETC]: prints the URI of the first Debian mirror among apt's sources, or says
# why there is none and how to name one, and fails. APT_ETC, a folder with sources.list and
# sources.list.d/, stands in for apt's own configuration folder. $BREVANEQZ_DEBIAN_MIRROR, when
# set, is the answer.
debian_mirror() {
  if [ -n "${BREVANEQZ_DEBIAN_MIRROR:-}" ]; then
    echo "$BREVANEQZ_DEBIAN_MIRROR"
    return 0
  fi
  local etc=${1:-/etc/apt} apt_opts=() targets uri
  [ -z "${1:-}" ] || apt_opts=(-o "Dir::Etc=$1")
  if ! targets=$(apt-get "${apt_opts[@]}" indextargets --no-release-info \
                   --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)'); then
    echo "setup: apt cannot read its list of sources in $etc (its error is above): mend it, then run this again" >&2
    return 1
  fi
  # A cdrom: source is the installation medium, which does not carry the SDK's sources.
  uri=$(awk -v suite="$debian_suite" '
    ($1 == "deb" || $1 == "deb-src") && $2 !~ /^cdrom:/ && $3 ~ suite && $4 == "main" { print $2; exit }
  ' <<<"$targets")
  if [ -z "$uri" ]; then
    cat >&2 <<EOF
setup: apt's sources in $etc name no Debian mirror, so the VST3 SDK's sources cannot be fetched.
setup: add one, e.g. the line "deb http://deb.debian.org/debian bookworm main" to ${etc%/}/sources.list,
setup: or name one for this run: BREVANEQZ_DEBIAN_MIRROR=http://deb.debian.org/debian scripts/setup.sh
EOF
    return 1
  fi
  echo "$uri"
}
