#!/usr/bin/env bash
# Fails when clang-tidy (.clang-tidy) warns about any of the project's own
# sources: src/ with the tests beside the code, tests/ and bench/.
#
#   scripts/check-tidy.sh [BUILD_DIR]     (default build-tidy; JOBS sets the parallelism)
#
# The build folder is configured for clang++ so that clang-tidy parses each file
# with the flags clang would compile it with; nothing is compiled.
#
# The static analyzer (clang-analyzer-*) runs on the program's sources only: on
# a test it mostly explores the expansions of the test macros, at eight times
# the cost of the other checks, for no finding of ours.
#
# A file found clean is remembered by a digest of what clang-tidy would read
# (the preprocessed file with its comments, the checks, the configuration and
# clang-tidy's version) in TIDY_CACHE (default ~/.cache/quarsmith-monitor-tidy;
# empty turns it off), so a later run checks only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-tidy}
jobs=${JOBS:-$(nproc)}
cache=${TIDY_CACHE-${XDG_CACHE_HOME:-$HOME/.cache}/quarsmith-monitor-tidy}

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DQUARSMITH_CCACHE=OFF -DQUARSMITH_BENCH=ON -DBUILD_TESTING=ON >/dev/null

# The compilation database names every file it can check; files of a folder
# outside the three (a dependency fetched into the build folder) are left out.
mapfile -t files < <(jq -r '.[].file' "$build/compile_commands.json" |
  grep -E "^$root/(src|tests|bench)/" | sort -u)
if [ ${#files[@]} -eq 0 ]; then
  echo "clang-tidy: no sources found in $build/compile_commands.json" >&2
  exit 1
fi

# What every verdict depends on besides the file itself.
config_digest=$({ clang-tidy --version; git ls-files -z '*.clang-tidy' | xargs -0 cat; } | md5sum | cut -c1-32)
[ -n "$cache" ] && mkdir -p "$cache"
log=$build/clang-tidy.log
: >"$log"

# One file: skipped when a clean verdict for the same input is remembered;
# otherwise checked, its findings appended to the log, a clean verdict kept.
tidy_one() {
  local file=$1 extra=() key=
  case $file in
    "$root"/src/*_test.cpp | "$root"/src/*/*_test.cpp | "$root"/tests/* | "$root"/bench/*)
      extra=(--checks=-clang-analyzer-*) ;;
  esac
  if [ -n "$cache" ]; then
    local command
    command=$(jq -r --arg f "$file" 'first(.[] | select(.file == $f)) | .command' \
      "$build/compile_commands.json")
    # The compile command, turned into a run of the preprocessor to standard output.
    command=$(sed -E 's/ -o [^ ]+//; s/ -c / -E -P -C /' <<<"$command")
    # The checkout's own path (in __FILE__ and the test's defines) is left
    # out, so that another clone of the same sources finds the verdicts.
    key=$({ echo "$config_digest ${extra[*]} ${file#"$root"/}"; (cd "$build" && eval "$command"); } |
      sed "s|$root|@ROOT@|g" | md5sum | cut -c1-32) || key=
    [ -n "$key" ] && [ -e "$cache/$key" ] && return 0
  fi
  local out status=0
  out=$(clang-tidy -p "$build" --quiet "${extra[@]}" "$file" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    printf '%s\n' "$out" >>"$log"
    return 1
  fi
  [ -n "$key" ] && : >"$cache/$key"
  return 0
}
export -f tidy_one
export root build cache config_digest log

status=0
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'tidy_one "$1"' _ || status=$?
if [ "$status" -ne 0 ]; then
  # Only the findings and what leads to them.
  grep -v -e 'warnings\{0,1\} generated\.$' -e '^Suppressed ' -e '^Use -header-filter' \
    "$log" >&2 || true
  echo "clang-tidy: findings above (full log: $log)" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files without a warning"
