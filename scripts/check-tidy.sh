#!/usr/bin/env bash
# Fails when clang-tidy (.clang-tidy) warns about any of the project's own
# sources: src/ with the tests beside the code, tests/ and bench/.
#
#   scripts/check-tidy.sh [BUILD_DIR]     (default build-tidy; JOBS sets the parallelism)
#
# The build folder is configured for clang++ so that clang-tidy parses each file
# with the flags clang would compile it with; nothing is compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-tidy}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DQUARSMITH_BENCH=ON -DBUILD_TESTING=ON >/dev/null

# The compilation database names every file it can check; files of a folder
# outside the three (a dependency fetched into the build folder) are left out.
mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep -E "^$root/(src|tests|bench)/" | sort -u)
if [ ${#files[@]} -eq 0 ]; then
  echo "clang-tidy: no sources found in $build/compile_commands.json" >&2
  exit 1
fi

# WarningsAsErrors in .clang-tidy makes clang-tidy exit non-zero on any warning.
if command -v run-clang-tidy >/dev/null; then
  run-clang-tidy -p "$build" -j "$jobs" -quiet "${files[@]}" >"$build/clang-tidy.log" 2>&1 || status=$?
else
  printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$jobs" clang-tidy -p "$build" --quiet >"$build/clang-tidy.log" 2>&1 || status=$?
fi
if [ "${status:-0}" -ne 0 ]; then
  # Only the findings and what leads to them; the log holds the commands too.
  grep -v -e '^clang-tidy' -e 'warnings\{0,1\} generated\.$' -e '^Suppressed ' \
    -e '^Use -header-filter' "$build/clang-tidy.log" >&2 || true
  echo "clang-tidy: findings above (full log: $build/clang-tidy.log)" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files without a warning"
