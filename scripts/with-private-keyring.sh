#!/usr/bin/env bash
# Runs a command with a private D-Bus session bus and, on it, a throwaway gnome-keyring whose
# login collection is unlocked with a random password. The keyring keeps its files in a scratch
# folder that is removed afterwards; the command keeps its own environment otherwise.
#
#   with-private-keyring.sh [--bus-only] COMMAND...
#
# --bus-only starts the bus without a keyring (no Secret Service answers on it).
# The command sees VINDARA_KEYRING_PID (the keyring daemon) and VINDARA_KEYRING_DATA (its folder).
set -euo pipefail

bus_only=0
if [ "${1:-}" = "--bus-only" ]; then bus_only=1; shift; fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vindara-keyring.XXXXXX")
mkdir -p "$scratch/data" "$scratch/runtime" "$scratch/services"
chmod 700 "$scratch" "$scratch/runtime"
bus_pid=""
keyring_pid=""
cleanup() {
  if [ -n "$keyring_pid" ]; then kill -CONT "$keyring_pid" 2>/dev/null || true; kill "$keyring_pid" 2>/dev/null || true; fi
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
  # A helper process of the command (a web process writing its shader cache) may still be
  # ending: try again for a moment, and never let the clean-up change the command's status.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$scratch" 2>/dev/null && break
    sleep 0.2
  done
  return 0
}
trap cleanup EXIT

# A session bus that starts no services on demand: only what this script runs answers on it.
cat > "$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/runtime</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$scratch/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
{ read -r address; read -r bus_pid; } < <(dbus-daemon --config-file="$scratch/bus.conf" --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS="$address"
# No accessibility bus runs on this bus: GTK need not look for one.
export NO_AT_BRIDGE=1

if [ "$bus_only" -eq 0 ]; then
  password=$(head -c 24 /dev/urandom | base64)
  printf '%s' "$password" | XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" HOME="$scratch" \
    gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>"$scratch/keyring.log" &
  keyring_pid=$!
  unset password
  # Wait until the Secret Service answers on the bus (or the daemon ends).
  for _ in $(seq 1 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      break
    fi
    if ! kill -0 "$keyring_pid" 2>/dev/null; then
      echo "with-private-keyring: gnome-keyring-daemon ended: $(cat "$scratch/keyring.log")" >&2
      exit 1
    fi
    sleep 0.05
  done
  export VINDARA_KEYRING_PID="$keyring_pid" VINDARA_KEYRING_DATA="$scratch/data/keyrings"
fi

status=0
"$@" || status=$?
exit $status
