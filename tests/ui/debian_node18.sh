#!/usr/bin/env bash
# The web UI's tool chain on Debian 12's own Node.js 18 and npm, as a fresh
# Debian machine gets them from scripts/bootstrap: the packages are fetched
# with apt-get download and unpacked with dpkg -x into a private folder;
# nothing is installed. Debian's node reads some of its own modules from fixed
# paths below /usr/share/nodejs, so each step runs in a mount namespace of its
# own where that folder lies over /usr (an overlay seen by this process tree
# alone).
#
#   debian_node18.sh fetch             fetches and unpacks the packages into
#                                      the user's cache folder (scripts/bootstrap)
#   debian_node18.sh prepare WORK      a fresh copy of ui/ in WORK, npm ci there
#                                      and the UI's build, then WORK.stamp (a
#                                      step of the build)
#   debian_node18.sh unit WORK FILE    one unit test file of ui/test in that copy
#                                      (a ctest entry each)
#
# Where nothing was fetched (no network when scripts/bootstrap ran), or where
# this machine refuses the private mount namespace (no unshare; a container
# or chroot whose root is not a mount point, where unshare cannot make the
# root's propagation private), prepare says so, leaves WORK empty and writes
# the reason to WORK.skipped, and the unit tests are skipped (status 77) with
# that reason.
# npm reads the user's own npm cache, which the bootstrap's npm ci of ui/
# filled with the same lock file's packages, so npm ci needs no network.
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/quarnel/debian-node18
debs=$cache/debs
root=$cache/root

if [ "${1:-}" = --inside ]; then
  # In the private mount namespace that unshare made (never the caller's,
  # whose /usr it would cover): the unpacked packages over /usr.
  if [ "$(readlink /proc/self/ns/mnt)" = "$2" ]; then
    echo "$0 --inside runs only in a mount namespace of its own" >&2
    exit 2
  fi
  mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
  cd "$3"
  shift 3
  export PATH=/usr/bin:$PATH npm_config_update_notifier=false
  node_version=$(node --version)
  case $node_version in
    v18.*) echo "node $node_version" ;;
    *) echo "the unpacked node is $node_version, not 18" >&2; exit 1 ;;
  esac
  exec "$@"
fi

skip() {
  echo "SKIPPED: $*"
  exit 77
}

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)

# Runs a command in the copy WORK/ui on the unpacked node.
inside() {
  local work=$1
  shift
  unshare --mount --propagation private "${as_root[@]}" -- "$0" --inside "$(readlink /proc/self/ns/mnt)" "$work/ui" "$@"
}

# Empty where this machine gives a private mount namespace with the unpacked
# tree over /usr; otherwise why not (unshare's or mount's own words).
isolation_refused() {
  command -v unshare >/dev/null || { echo "unshare is not installed"; return; }
  local said
  # shellcheck disable=SC2016
  said=$(unshare --mount --propagation private "${as_root[@]}" -- \
    sh -c 'mount -t overlay overlay -o "lowerdir=$1/usr:/usr" /usr' sh "$root" 2>&1) || echo "${said:-unshare failed}"
}

# Leaves WORK empty, with the reason for the unit tests to say.
skip_preparing() {
  echo "$*"
  echo "$*" >"$work.skipped"
  exit 0
}

fetch() {
  mkdir -p "$cache"
  # Bootstraps of several checkouts share the cache: one at a time.
  exec 9>"$cache/lock"
  flock 9
  # What the check kept here when it was one entry: its own npm cache and
  # the records of its passes.
  rm -rf "$cache/npm" "$cache"/passed-*
  # Debian's own Node.js 18, the newest of that series that apt knows of.
  local version
  version=$(apt-cache madison nodejs 2>/dev/null | awk '$3 ~ /^18\./ { print $3; exit }')
  # A cache from an older Debian update of nodejs is fetched anew; a failed
  # fetch keeps the cache there is.
  if [ -n "$version" ] && ! ls "$debs"/nodejs_"${version//:/%3a}"_*.deb >/dev/null 2>&1; then
    local fresh packages
    echo "working out which Debian packages Debian's Node.js $version and npm need on this machine"
    mapfile -t packages < <(needed_packages "$version")
    echo "fetching ${#packages[@]} Debian packages for Node.js $version into $debs"
    fresh=$(download_folder)
    if (cd "$fresh" && apt-get download -q "${packages[@]}"); then
      rm -rf "$debs" "$debs.new"
      mkdir "$debs.new"
      mv "$fresh"/*.deb "$debs.new"/
      rm -rf "$fresh"
      mv "$debs.new" "$debs"
    else
      rm -rf "$fresh"
      echo "could not fetch the packages; using the cache if there is one"
    fi
  fi
  ls "$debs"/nodejs_18*.deb >/dev/null 2>&1 || {
    echo "Debian's nodejs 18 could not be fetched (no network, or apt's lists were never fetched: apt-get update)" \
      "and $debs holds no copy: the Node.js 18 check will be skipped"
    return 0
  }
  # The unpacked tree is kept beside the packages it came from; its stamp
  # says when (dpkg -x gives the folders the packages' own old times).
  if [ ! -e "$root/.unpacked" ] || [ "$debs" -nt "$root/.unpacked" ]; then
    rm -rf "$root" "$root.new"
    mkdir "$root.new"
    printf '%s\0' "$debs"/*.deb | xargs -0 -n 8 -P "$(nproc)" sh -c 'for deb; do dpkg -x "$deb" "$0"; done' "$root.new"
    touch "$root.new/.unpacked"
    mv "$root.new" "$root"
  fi
}

# An empty folder for apt-get download. As root, apt downloads as its own
# unprivileged user _apt, which cannot write into root's cache folder (apt
# then downloads unsandboxed and warns): the folder is made below /tmp and
# given to _apt, and the packages are moved into the cache afterwards.
download_folder() {
  local folder
  folder=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-node18-debs.XXXXXX")
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt:root "$folder"
  fi
  echo "$folder"
}

# Every package that Debian's nodejs and npm need and this machine lacks,
# always with nodejs, libnode and npm themselves (the machine's own node may
# come from elsewhere).
needed_packages() {
  local version=$1 libnode listed
  listed=$(mktemp)
  libnode=$(apt-cache depends "nodejs=$version" | awk '$1 == "Depends:" && $2 ~ /^libnode/ { print $2; exit }')
  echo "nodejs=$version"
  echo "$libnode=$version"
  echo npm
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "nodejs=$version" npm \
    | awk '/^[a-z0-9]/ { print $1 }' | sort -u >"$listed"
  # One dpkg-query for all of them, not one for each of some 400 names.
  declare -A present=()
  local name status
  while read -r name status; do
    [ "$status" != "install ok installed" ] || present[$name]=1
  done < <(xargs -a "$listed" dpkg-query -W -f='${Package} ${Status}\n' 2>/dev/null || true)
  while read -r name; do
    case $name in nodejs | npm | "$libnode") continue ;; esac
    [ -n "${present[$name]:-}" ] || echo "$name"
  done <"$listed"
  rm -f "$listed"
}

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
case "${1:-}" in
  fetch)
    fetch
    ;;
  prepare)
    work=$2
    rm -rf "$work" "$work.stamp" "$work.skipped"
    [ -x "$root/usr/bin/node" ] \
      || skip_preparing "Debian's nodejs 18 was not fetched into $root (scripts/bootstrap fetches it where apt can" \
        "download): the UI is not built on it, and its unit tests on it are skipped"
    refused=$(isolation_refused)
    [ -z "$refused" ] \
      || skip_preparing "this machine gives no private mount namespace to lay Debian's Node.js 18 over /usr" \
        "($refused): the UI is not built on it, and its unit tests on it are skipped"
    # A copy of the UI, so that its own node_modules stays as the build uses it.
    mkdir -p "$work/ui"
    (cd "$source_dir/ui" && tar -c --exclude=./node_modules --exclude=./dist --exclude=./e2e/artifacts .) \
      | tar -x -C "$work/ui"
    inside "$work" npm ci --no-audit --no-fund --prefer-offline
    inside "$work" npm run build
    touch "$work.stamp"
    ;;
  unit)
    if [ ! -d "$2/ui/node_modules" ]; then
      [ ! -f "$2.skipped" ] || skip "$(cat "$2.skipped")"
      skip "the build prepared no copy of the UI on Debian's Node.js 18 in $2"
    fi
    inside "$2" node "test/$(basename "$3")"
    ;;
  *)
    echo "usage: $0 fetch | prepare WORK | unit WORK FILE" >&2
    exit 2
    ;;
esac
