#!/usr/bin/env bash
# Runs a command on a private Xvfb display, with private XDG folders and HOME, so that tests
# never touch the user's settings or each other's.
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vindara-test.XXXXXX")
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export LANG=C.UTF-8 LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 GDK_BACKEND=x11

fifo="$scratch/displayfd"
mkfifo "$fifo"
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp -noreset 4>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r -t 20 number < "$fifo" || { echo "with-display: Xvfb did not start" >&2; kill "$xvfb" 2>/dev/null; exit 1; }
export DISPLAY=":$number"
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  # A helper process of the command (a web process writing its shader cache) may still be
  # ending: try again for a moment, and never let the clean-up change the command's status.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$scratch" 2>/dev/null && break
    sleep 0.2
  done
  return 0
}
trap cleanup EXIT
status=0
"$@" || status=$?
exit $status
