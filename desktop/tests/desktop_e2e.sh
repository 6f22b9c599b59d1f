#!/usr/bin/env bash
# Runs the desktop app's end-to-end test: a session bus of its own with an
# unlocked gnome-keyring, a virtual display of a small laptop's size, and
# WebKit's WebDriver service.
# Arguments: dbus-run-session, gnome-keyring-daemon, xvfb-run, node, the test.
set -euo pipefail
dbus_run_session="$1" keyring_daemon="$2" xvfb_run="$3" node="$4" test_file="$5"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec "$dbus_run_session" -- bash -c '
  printf "keyring-pass" | "$1" --unlock --components=secrets >/dev/null
  exec "$2" -a -s "-screen 0 1280x800x24" "$3" --test "$4"' _ "$keyring_daemon" "$xvfb_run" "$node" "$test_file"
