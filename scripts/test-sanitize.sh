#!/usr/bin/env bash
# Builds the program, its tests and the fuzz targets with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, -O1, assertions on) into build-sanitize/, and runs every test
# there, the fuzz targets for a few seconds each. The web-process extension stays uninstrumented:
# it runs inside WebKit's own web process.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DVINDARA_SANITIZE=ON -DVINDARA_FUZZ=ON > /dev/null
cmake --build build-sanitize -j "$(nproc)"

suppressions=$PWD/tests/sanitizers
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp"
cd build-sanitize
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
