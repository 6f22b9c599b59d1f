#!/usr/bin/env bash
# Runs the secret store tests against gnome-keyring in a session bus and a
# home of their own: first with the keyring unlocked, then with no secret
# service at all.
set -euo pipefail
dbus_run_session="$1" keyring_daemon="$2" tests="$3"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$dbus_run_session" -- bash -c 'printf "keyring-pass" | "$1" --unlock --components=secrets >/dev/null && exec "$2" --gtest_filter="SecretStore.*"' \
  _ "$keyring_daemon" "$tests"
# No session bus: nothing is kept, nothing fails.
env -u DBUS_SESSION_BUS_ADDRESS "$tests" --gtest_filter="NoSecretService.*"
