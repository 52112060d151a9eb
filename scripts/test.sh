#!/usr/bin/env bash
# Installs, builds and runs every test: the front end's own tests, then C++ (sanitizer build, CTest),
# whose program embeds the freshly built front end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
(cd "$here/ui" && npm run --silent build && npm test --silent)
bash "$here/scripts/build.sh" test
ctest --test-dir "$here/build/test" --parallel "$(nproc)" --output-on-failure --timeout 600
