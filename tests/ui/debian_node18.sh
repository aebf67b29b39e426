#!/usr/bin/env bash
# The web UI's tool chain on Debian 12's own Node.js 18 and npm, as a fresh
# Debian machine gets them from scripts/bootstrap: the packages are fetched
# with apt-get download and unpacked with dpkg -x into a private folder;
# nothing is installed. Debian's node reads some of its own modules from fixed
# paths below /usr/share/nodejs, so the check runs in a mount namespace of its
# own where that folder lies over /usr (an overlay seen by this process tree
# alone), and there a copy of ui/ runs npm ci, its build and its unit tests.
#
# The .debs and npm's cache stay in the user's cache folder, so a rerun needs
# no network; without network and without that cache the check is skipped
# (status 77).
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  # In the private mount namespace: the unpacked packages over /usr.
  mount -t overlay overlay -o "lowerdir=$2/usr:/usr" /usr
  cd "$3"
  export PATH=/usr/bin:$PATH npm_config_update_notifier=false
  node_version=$(node --version)
  echo "node $node_version, npm $(npm --version)"
  case $node_version in
    v18.*) ;;
    *) echo "the unpacked node is $node_version, not 18" >&2; exit 1 ;;
  esac
  npm ci --no-audit --no-fund --prefer-offline
  npm run build
  npm test
  exit 0
fi

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quarnel/debian-node18
debs=$cache/debs
root=$cache/root
mkdir -p "$cache"
# Runs from several checkouts share the cache: one at a time.
exec 9>"$cache/lock"
flock 9

skip() {
  echo "SKIPPED: $*"
  exit 77
}

# Debian's own Node.js 18, the newest of that series that apt knows of.
version=$(apt-cache madison nodejs 2>/dev/null | awk '$3 ~ /^18\./ { print $3; exit }')

# Every package that Debian's nodejs and npm need and this machine lacks,
# always with nodejs, libnode and npm themselves (the machine's own node may
# come from elsewhere).
needed_packages() {
  local libnode
  libnode=$(apt-cache depends "nodejs=$version" | awk '$1 == "Depends:" && $2 ~ /^libnode/ { print $2; exit }')
  echo "nodejs=$version"
  echo "$libnode=$version"
  echo npm
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "nodejs=$version" npm \
    | awk '/^[a-z0-9]/ { print $1 }' | sort -u | while read -r name; do
      case $name in nodejs | npm | "$libnode") continue ;; esac
      dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || echo "$name"
    done
}

# A cache from an older Debian update of nodejs is fetched anew; a failed
# fetch keeps the cache there is.
if [ -n "$version" ] && ! ls "$debs"/nodejs_"${version//:/%3a}"_*.deb >/dev/null 2>&1; then
  fresh=$(mktemp -d "$cache/debs.new-XXXXXX")
  mapfile -t packages < <(needed_packages)
  echo "fetching ${#packages[@]} Debian packages for nodejs $version into $debs"
  if (cd "$fresh" && apt-get download -q "${packages[@]}"); then
    rm -rf "$debs"
    mv "$fresh" "$debs"
  else
    rm -rf "$fresh"
    echo "could not fetch the packages; using the cache if there is one"
  fi
fi
ls "$debs"/nodejs_18*.deb >/dev/null 2>&1 \
  || skip "Debian's nodejs 18 could not be fetched (no network, or apt's lists were never fetched: apt-get update) and $debs holds no copy"

work=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-node18-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The check is a pure function of the UI's sources, this script and the
# packages: a pass is recorded under the digest of all three, and the same
# inputs again are not built twice (QUARNEL_NODE18_RECHECK=1 does).
(cd "$source_dir/ui" && tar -c --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
  --exclude=./node_modules --exclude=./dist --exclude=./e2e/artifacts .) > "$work/ui.tar"
digest=$( { sha256sum "$work/ui.tar" "$0" | cut -d' ' -f1; ls "$debs"; } | sha256sum | cut -c1-32)
passed=$cache/passed-$digest
if [ -e "$passed" ] && [ -z "${QUARNEL_NODE18_RECHECK:-}" ]; then
  echo "passed on $(date -r "$passed" '+%F %T') with these same sources and packages; QUARNEL_NODE18_RECHECK=1 runs it again"
  exit 0
fi

# The unpacked tree is kept beside the packages it came from.
if [ ! -d "$root" ] || [ "$debs" -nt "$root" ]; then
  rm -rf "$root" "$root.new"
  for deb in "$debs"/*.deb; do
    dpkg -x "$deb" "$root.new"
  done
  mv "$root.new" "$root"
fi

# A copy of the UI, so that its own node_modules stays as the build uses it.
mkdir "$work/ui"
tar -x -C "$work/ui" -f "$work/ui.tar"
export npm_config_cache=$cache/npm
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
unshare --mount --propagation private "${as_root[@]}" -- "$0" --inside "$root" "$work/ui"
touch "$passed"
# The newest few passes stay: checkouts of other trees on this machine share
# the cache, and each would otherwise build its UI again after the other's run.
ls -t "$cache"/passed-* | tail -n +9 | while read -r old; do rm -f -- "$old"; done
