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

# No leak checks in the suite: GTK, WebKit and fontconfig keep memory to the end, and
# LeakSanitizer's thread scan dies in processes with GIO's TLS module loaded. The fuzz targets
# check leaks (scripts/fuzz.sh).
export ASAN_OPTIONS="detect_leaks=0:check_initialization_order=1:strict_init_order=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/sanitizers/ubsan.supp"
cd build-sanitize
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
