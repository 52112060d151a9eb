#!/usr/bin/env bash
# Configures and builds one flavour: "release" (the program, benchmarks) or "test" (sanitizers).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
case "$flavour" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQS_BENCH=ON) ;;
  test) flags=(-DCMAKE_BUILD_TYPE=Debug -DQS_SANITIZE=ON) ;;
  *) echo "usage: build.sh release|test" >&2; exit 2 ;;
esac
cmake -S "$here" -B "$here/build/$flavour" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$here/build/$flavour" --parallel "${QS_JOBS:-$(nproc)}"
