#!/usr/bin/env bash
# Installs the Debian packages the build needs; does nothing when all are present.
#
#   scripts/install-deps.sh [--packaging] [--ci] [--picture] [PACKAGE...]
#
# Without options: what `make run` and `make test` need. --packaging adds what
# `make package` needs, --ci what the checks of .ci/run need besides (clang,
# clang-format, clang-tidy, the man page tools and the three shells),
# --picture what scripts/dashboard-picture.sh needs (a terminal on a virtual
# X display, its fonts and the capture). Further arguments are extra packages.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config tzdata ccache
  libcli11-dev libtomlplusplus-dev libsimdjson-dev libfmt-dev
  libhowardhinnant-date-dev libsqlite3-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
)
packaging=(dpkg-dev file)
ci=(
  "${packaging[@]}"
  clang libclang-rt-14-dev clang-format clang-tidy jq mandoc man-db groff-base
  bash bash-completion zsh fish
)
picture=(xvfb xauth xterm x11-apps imagemagick fonts-dejavu-core fonts-noto-color-emoji)

for arg in "$@"; do
  case $arg in
    --packaging) packages+=("${packaging[@]}") ;;
    --ci) packages+=("${ci[@]}") ;;
    --picture) packages+=("${picture[@]}") ;;
    *) packages+=("$arg") ;;
  esac
done

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
