#!/usr/bin/env bash
# Runs bench/window_bench.cpp RUNS times (default 5), each a fresh process over the same store (the
# smoke test's small mailbox, seeded once by the headless host), on a private Xvfb in a private
# keyring; prints the load average first.
#   bench/window_bench.sh BUILD_DIR [RUNS]      (BUILD_DIR: e.g. build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:?usage: window_bench.sh BUILD_DIR [RUNS]}")
runs=${2:-5}
if [ -z "${QS_KEYRING_SCRATCH:-}" ]; then
  exec "$here/tests/support/with_keyring.sh" bash "$0" "$build" "$runs"
fi
data=$(mktemp -d "${TMPDIR:-/tmp}/qs-window-bench.XXXXXX")
trap 'rm -rf "$data"' EXIT
"$build/tests/support/qs_headless_host" --data-dir "$data" --seed "$here/tests/gui/smoke_mailbox.json" >/dev/null
uptime
for i in $(seq "$runs"); do
  echo "run $i:"
  QUILLSTORK_DATA_DIR="$data" "$here/tests/gui/with_display.sh" "$build/bench/window_bench" 3
done
