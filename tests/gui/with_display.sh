#!/usr/bin/env bash
# Runs a test program on a private Xvfb display of its own (the GTK/WebKit shell tests).
# Xvfb picks the display number itself (-displayfd): tests started side by side never share one.
set -euo pipefail
numfile=$(mktemp)
# No reset when the last client leaves, no key repeat (see window_smoke.sh).
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp -noreset -r 3>"$numfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; rm -f "$numfile"' EXIT
display=""
for _ in $(seq 100); do
  display=$(tr -dc '0-9' <"$numfile")
  [ -n "$display" ] && [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "with_display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" NO_AT_BRIDGE=1
# WebKit's own libraries are not built with the sanitizers; their allocations are not ours to judge.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
set +e
"$@"
rc=$?
set -e
exit $rc
