#!/usr/bin/env bash
# Runs a test program inside its own session bus with a fresh, unlocked gnome-keyring, so tests
# read and write real Secret Service entries without touching the user's keyring. As root it also
# runs in a PID namespace of its own, so no daemon it started outlives it (and holds CTest's pipes).
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qs-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 -p "$scratch/home" "$scratch/data" "$scratch/run"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
export QS_KEYRING_SCRATCH="$scratch"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")" && pwd)/lsan_suppressions.txt}"
isolate=()
if [ "$(id -u)" = 0 ] && unshare --pid --fork --kill-child --mount-proc true 2>/dev/null; then
  isolate=(unshare --pid --fork --kill-child --mount-proc)
fi
set +e
"${isolate[@]}" dbus-run-session -- bash -c '
  printf "quillstork-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  "$@"' keyring "$@" 2>"$scratch/stderr"
rc=$?
set -e
# Orphans of killed test servers are reaped by the session's first process, which says so.
grep -v -e "Failed to set fd limit" -e "dbus-run-session: ignoring unknown child process" "$scratch/stderr" >&2 || true
exit $rc
