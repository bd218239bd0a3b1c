#!/usr/bin/env bash
# Builds the container (Release) and the bare yardstick program into build-bench/, then runs the
# side-by-side benchmark on a display of its own and prints the table.
#
#   bash bench/run.sh [--rounds N] [--rows echo20,echo20shape,echo100k,burst,cold,warm,gwhttp,gwhttps,bodytext,bodylist]
#
# BENCH_BUILD_DIR chooses another build folder (it is configured if it is not yet).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$source_dir/build-bench}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINDARA_BUILD_TESTS=OFF >&2
fi
nice cmake --build "$build" -j4 --target vindara raw_webview bench_certificates >&2
exec "$source_dir/tests/support/with-display.sh" python3 "$here/run.py" --build "$build" "$@"
