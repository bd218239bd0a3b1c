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

# Whether a Secret Service answers (or can be started) on the session bus.
has_secret_service() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] || return 1
  local ask=(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus)
  "${ask[@]}" org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" ||
    "${ask[@]}" org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.secrets"'
}
keyring=()
if ! has_secret_service; then
  echo "No Secret Service on the session bus: the demo keeps its secret in a throwaway gnome-keyring of its own"
  keyring=(bash scripts/with-private-keyring.sh)
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "${keyring[@]}" ./build/vindara --device examples/demo/device.json examples/demo
else
  "${keyring[@]}" ./build/vindara --device examples/demo/device.json --screenshot build/demo.png --exit-after-load examples/demo
  echo "No display here: the demo ran on a virtual display; its picture is build/demo.png"
fi
