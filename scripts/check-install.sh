#!/usr/bin/env bash
# Installs a built tree into a scratch DESTDIR with `make install` and checks
# what a user gets: the program runs from there, the man page renders, each
# shell loads its completion and completes as it should; then `make uninstall`
# takes it all back.
#
#   scripts/check-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
prefix=/usr/local
root=$(mktemp -d)
records=("$build/install_manifest.txt" "$build/install_new_dirs.txt")
saved=$(mktemp -d)
# cmake --install rewrites the build folder's records of files and folders;
# keep the user's own `make install` records so that `make uninstall` still
# removes the right ones.
for record in "${records[@]}"; do
  [ ! -f "$record" ] || cp "$record" "$saved/"
done
cleanup() {
  rm -rf "$root"
  for record in "${records[@]}"; do
    if [ -f "$saved/${record##*/}" ]; then cp "$saved/${record##*/}" "$record"; else rm -f "$record"; fi
  done
  rm -rf "$saved"
}
trap cleanup EXIT
rm -f "${records[@]}"

fail() {
  echo "check-install: $*" >&2
  exit 1
}

make -s install BUILD_DIR="$build" PREFIX="$prefix" DESTDIR="$root" >/dev/null

top=$root$prefix
bin=$top/bin/quarsmith-monitor
page=$top/share/man/man1/quarsmith-monitor.1
bash_completion=$top/share/bash-completion/completions/quarsmith-monitor
zsh_completion=$top/share/zsh/site-functions/_quarsmith-monitor
# Debian's fish reads no folder below /usr/local; its completions go where
# the system's administrator keeps them.
fish_completion=$root/etc/fish/completions/quarsmith-monitor.fish
for file in "$bin" "$page" "$bash_completion" "$zsh_completion" "$fish_completion" \
  "$top/share/doc/quarsmith-monitor/LICENSE" "$top/share/doc/quarsmith-monitor/README.md"; do
  [ -f "$file" ] || fail "missing ${file#"$root"}"
done
# Nothing else may land outside the prefix.
outside=$(find "$root" -type f ! -path "$top/*" ! -path "$fish_completion")
[ -z "$outside" ] || fail "installed outside $prefix: $outside"

# The installed program, with a scratch home so that nothing of the user's is read.
home=$root/home
mkdir -p "$home"
version=$(env -i HOME="$home" PATH=/usr/bin:/bin "$bin" --version)
[ "$version" = "$("$build/quarsmith-monitor" --version)" ] ||
  fail "installed --version says '$version'"
env -i HOME="$home" PATH=/usr/bin:/bin "$bin" --help | grep -q -- '--set-plan' ||
  fail "installed --help lacks --set-plan"

# The page renders, and names the same version as the program.
rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
grep -q 'quarsmith-monitor - live dashboard' <<<"$rendered" || fail "man -l renders no NAME"
grep -q "quarsmith-monitor ${version##* }" <<<"$rendered" || fail "man page has another version"

# bash: loads alone and completes the values after --set-plan and --theme.
bash_complete() {
  bash --norc --noprofile -c '
    source "$1" || exit 1
    complete -p quarsmith-monitor >/dev/null || exit 1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _quarsmith_monitor
    printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_completion" "$@"
}
[ "$(bash_complete quarsmith-monitor --set-plan '' | tr '\n' ' ')" = "pro max5 max20 " ] ||
  fail "bash: --set-plan completes to '$(bash_complete quarsmith-monitor --set-plan '')'"
[ "$(bash_complete quarsmith-monitor --theme m | tr '\n' ' ')" = "matrix minimal " ] ||
  fail "bash: --theme m does not complete to matrix minimal"
[ "$(bash_complete quarsmith-monitor --no | tr '\n' ' ')" = "--no-logo " ] ||
  fail "bash: --no does not complete to --no-logo"
mkdir -p "$root/files/a dir"
touch "$root/files/a dir/sessions.csv"
[ "$(cd "$root/files" && bash_complete quarsmith-monitor --export 'a dir/s')" = "a dir/sessions.csv" ] ||
  fail "bash: --export does not complete a file name"

# bash-completion loads completions by command name from this directory.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    BASH_COMPLETION_USER_DIR=$1 __load_completion quarsmith-monitor &&
      complete -p quarsmith-monitor >/dev/null' _ "$top/share/bash-completion" ||
    fail "bash-completion does not load it by name"
fi

# zsh: the function autoloads (and so parses) from site-functions.
zsh -f -c 'fpath=("$1" $fpath); autoload -Uz +X _quarsmith-monitor' _ "${zsh_completion%/*}" ||
  fail "zsh: _quarsmith-monitor does not load"
# ... and completes at a real prompt (compinit, Tab) to the three plans.
zsh_screen=$(zsh -f scripts/complete-zsh.zsh "${zsh_completion%/*}" '--set-plan ' 'max20 #max5 #pro')
grep -Eq 'max20 +max5 +pro' <<<"$zsh_screen" || fail "zsh: --set-plan completes to: $zsh_screen"

# fish: a real fish, with its own settings and its own search path for
# completions, each folder of it moved into the scratch root, loads the file
# by the command's name (fish does so for commands it finds on PATH) and
# completes the values after --theme and --set-plan.
fish_complete() {
  env -i HOME="$home" PATH="$top/bin:/usr/bin:/bin" fish -c '
    set fish_complete_path $argv[1]$fish_complete_path
    complete -C "quarsmith-monitor $argv[2]"' "$root" "$1" | cut -f1 | sort | tr '\n' ' '
}
fish_values=$(fish_complete '--theme ')
[ "$fish_values" = "cyberpunk matrix minimal " ] || fail "fish: --theme completes to '$fish_values'"
fish_values=$(fish_complete '--set-plan ')
[ "$fish_values" = "max20 max5 pro " ] || fail "fish: --set-plan completes to '$fish_values'"

# make uninstall takes back every file, and every folder the install made: the
# scratch root holds only what this script put there itself.
make -s uninstall BUILD_DIR="$build" DESTDIR="$root" >/dev/null
left=$(find "$root" -mindepth 1 ! -path "$root/home" ! -path "$root/home/*" \
  ! -path "$root/files" ! -path "$root/files/*")
[ -z "$left" ] || fail "left behind by make uninstall: $left"

echo "Install tree: program, man page and completions for bash, zsh and fish work"
