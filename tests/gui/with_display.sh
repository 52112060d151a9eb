#!/usr/bin/env bash
# Runs a test program on a private Xvfb display of its own (the GTK/WebKit shell tests).
set -euo pipefail
display=""
for n in $(seq 150 250); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "with_display: no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display" NO_AT_BRIDGE=1
# WebKit's own libraries are not built with the sanitizers; their allocations are not ours to judge.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
set +e
"$@"
rc=$?
set -e
exit $rc
