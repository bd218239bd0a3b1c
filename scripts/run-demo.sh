#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo app with its companion server on
# 127.0.0.1. Without a display the program starts its own virtual display and writes a
# screenshot to build/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

python3 examples/demo/demo-server.py &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  ./build/vindara examples/demo
else
  ./build/vindara --screenshot build/demo.png --exit-after-load examples/demo
  echo "No display here: the demo ran on a virtual display; its picture is build/demo.png"
fi
