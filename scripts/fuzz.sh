#!/bin/sh
# Builds the libFuzzer targets of tests/fuzz in the clang build under the
# address and undefined-behaviour sanitizers (scripts/configure-asan.sh, the
# folder the sanitized tests use too), and runs each for a while.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# Defaults: 600 seconds, targets log_line_fuzz, log_file_fuzz,
# parse_cache_fuzz and summary_cache_fuzz; FUZZ_DIR names the build folder
# (build-asan). Inputs the fuzzer finds worth keeping go to
# FUZZ_DIR/corpus/TARGET, failing inputs to FUZZ_DIR/artifacts/. Installs clang
# and libclang-rt-14-dev (libFuzzer) when missing.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh clang libclang-rt-14-dev

seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=${*:-log_line_fuzz log_file_fuzz parse_cache_fuzz summary_cache_fuzz}
dir=${FUZZ_DIR:-build-asan}

scripts/configure-asan.sh "$dir"
# shellcheck disable=SC2086
cmake --build "$dir" -j "${JOBS:-2}" --target $targets

mkdir -p "$dir/artifacts"
for target in $targets; do
  mkdir -p "$dir/corpus/$target"
  echo "== $target: $seconds s"
  "$dir/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -dict=tests/fuzz/log.dict -artifact_prefix="$dir/artifacts/" \
    "$dir/corpus/$target" tests/fuzz/corpus
done
