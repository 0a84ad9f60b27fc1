#!/usr/bin/env bash
# Builds everything and runs the whole test suite, then runs it again built
# with clang under AddressSanitizer and UndefinedBehaviorSanitizer, and
# fuzzes the frame handling for a bounded time. Both builds treat compiler
# warnings as errors. Any failure, sanitizer report or fuzzer finding fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) > 4 ? $(nproc) : 4 ))

# What only testing needs; scripts/build.sh adds the build dependencies.
scripts/deps.sh test

# The sources as .clang-format lays them out (docs/HACKING.md, "Formatting").
scripts/format.sh --check

scripts/build.sh build -DDARV_BUILD_TESTS=ON -DDARV_WERROR=ON
ctest --test-dir build --output-on-failure -j"$jobs"

scripts/build.sh build-asan -DCMAKE_CXX_COMPILER=clang++ -DDARV_SANITIZE=ON -DDARV_FUZZ=ON \
  -DDARV_WERROR=ON
ctest --test-dir build-asan --output-on-failure -j"$jobs"

fuzz/run.sh build-asan "${DARV_FUZZ_SECONDS:-60}"
