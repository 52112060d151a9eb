#!/usr/bin/env bash
# Configures and builds one flavour: "release" (the program, benchmarks) or "test" (sanitizers).
# Targets named after the flavour are built with what they need and nothing else; without any,
# every target (tests and benchmarks too).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
case "$flavour" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQS_BENCH=ON) ;;
  # Line tables are all a sanitizer's report needs; full debug information made each file's
  # compile about an eighth slower.
  test) flags=(-DCMAKE_BUILD_TYPE=Debug -DQS_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1) ;;
  *) echo "usage: build.sh release|test [target...]" >&2; exit 2 ;;
esac
shift $(($# > 0 ? 1 : 0))
targets=()
if [ $# -gt 0 ]; then targets=(--target "$@"); fi
cmake -S "$here" -B "$here/build/$flavour" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$here/build/$flavour" --parallel "${QS_JOBS:-$(nproc)}" "${targets[@]}"
