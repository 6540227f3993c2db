#!/bin/sh
# Builds the libFuzzer targets of tests/fuzz with clang++ (address and
# undefined-behaviour sanitizers) in build-fuzz, apart from the normal g++
# build, and runs each for a while.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# Defaults: 600 seconds, targets log_line_fuzz, log_file_fuzz and
# parse_cache_fuzz, summary_cache_fuzz. Inputs the fuzzer finds worth keeping go to
# build-fuzz/corpus/TARGET, failing inputs to build-fuzz/artifacts/. Installs clang and libclang-rt-14-dev (libFuzzer) when missing.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh clang libclang-rt-14-dev

seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=${*:-log_line_fuzz log_file_fuzz parse_cache_fuzz summary_cache_fuzz}

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARSMITH_FUZZ=ON -DQUARSMITH_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build build-fuzz -j2 --target $targets

mkdir -p build-fuzz/artifacts
for target in $targets; do
  mkdir -p "build-fuzz/corpus/$target"
  echo "== $target: $seconds s"
  "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -dict=tests/fuzz/log.dict -artifact_prefix=build-fuzz/artifacts/ \
    "build-fuzz/corpus/$target" tests/fuzz/corpus
done
