#!/bin/sh
# Configures the one clang build under AddressSanitizer and UBSan: it holds the
# tests (make test-asan, make test-clang) and the libFuzzer targets
# (make fuzz-smoke, scripts/fuzz.sh), so clang compiles the sources once.
#
#   scripts/configure-asan.sh [BUILD_DIR]     (default build-asan)
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build-asan}

# A new folder gets Ninja; an existing one keeps the generator it was made with.
generator=
[ -f "$dir/CMakeCache.txt" ] || generator="-GNinja"
# -O1 keeps the sanitized tests quick while the stack traces stay readable.
# shellcheck disable=SC2086
cmake -S . -B "$dir" $generator -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DQUARSMITH_SANITIZE=ON -DQUARSMITH_FUZZ=ON \
  -DQUARSMITH_BENCH=OFF -DQUARSMITH_WERROR=ON >/dev/null
