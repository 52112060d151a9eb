#!/usr/bin/env bash
# Runs a test program inside its own session bus with a fresh, unlocked gnome-keyring, so tests
# read and write real Secret Service entries without touching the user's keyring.
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qs-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 -p "$scratch/home" "$scratch/data" "$scratch/run"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
export QS_KEYRING_SCRATCH="$scratch"
dbus-run-session -- bash -c '
  printf "quillstork-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' keyring "$@" 2> >(grep -v "Failed to set fd limit" >&2)
