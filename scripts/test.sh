#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Tests that need a display run under
# their own Xvfb, with private XDG folders.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
