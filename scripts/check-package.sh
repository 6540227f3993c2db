#!/usr/bin/env bash
# Checks the .deb that `make package` built: its fields and files, the program
# unpacked into a scratch root, and, as root, an install with dpkg -i and a
# purge that leaves none of its files behind.
#
#   scripts/check-package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
name=quarsmith-monitor
shopt -s nullglob
debs=("$build"/"$name"_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "check-package: expected one $name .deb in $build" >&2; exit 1; }
deb=${debs[0]}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() {
  echo "check-package: $*" >&2
  exit 1
}

[ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "package name is not $name"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "Depends lacks libc6 (not read off the binary?): $depends"

dpkg -x "$deb" "$root"
for file in usr/bin/$name usr/share/man/man1/$name.1 \
  usr/share/bash-completion/completions/$name usr/share/zsh/site-functions/_$name \
  usr/share/fish/vendor_completions.d/$name.fish usr/share/doc/$name/LICENSE; do
  [ -f "$root/$file" ] || fail "package lacks /$file"
done
version=$(env -i HOME="$root" "$root/usr/bin/$name" --version)
[ "$version" = "$name, version $(dpkg-deb -f "$deb" Version)" ] ||
  fail "unpacked --version says '$version'"
env -i HOME="$root" "$root/usr/bin/$name" --help | grep -q -- '--export' ||
  fail "unpacked --help lacks --export"
echo "Package $deb: fields, files, --version and --help of the unpacked program are right"
echo "  Depends: $depends"

if [ "$(id -u)" -ne 0 ]; then
  echo "Package install and removal skipped: needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'ok installed'; then
  echo "Package install and removal skipped: $name is installed on this machine already"
  exit 0
fi

# dpkg refuses at once when another dpkg or apt holds its lock; wait for it.
dpkg_retrying() {
  local tries=0 output
  until output=$(dpkg "$@" 2>&1); do
    if grep -qi 'lock' <<<"$output" && [ $((tries += 1)) -lt 60 ]; then
      sleep 5
      continue
    fi
    printf '%s\n' "$output" >&2
    return 1
  done
}

dpkg_retrying -i "$deb"
mapfile -t installed < <(dpkg -L "$name")
[ "$(/usr/bin/$name --version)" = "$version" ] || fail "installed /usr/bin/$name --version is wrong"
man -w $name >/dev/null 2>&1 || fail "man does not find the installed page"
dpkg_retrying --purge "$name"

if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'installed'; then
  fail "still registered with dpkg after --purge"
fi
left=()
for path in "${installed[@]}"; do
  # Shared directories such as /usr/bin stay; the package's own files must go.
  if [ -e "$path" ] && ! [ -d "$path" ]; then left+=("$path"); fi
  if [ -d "$path" ] && [[ $path == */$name ]]; then left+=("$path"); fi
done
[ ${#left[@]} -eq 0 ] || fail "left behind after --purge: ${left[*]}"
echo "Package installs with dpkg -i (${#installed[@]} paths) and purges without leftovers"
