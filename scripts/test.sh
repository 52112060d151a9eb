#!/usr/bin/env bash
# Installs, builds and runs every test: C++ (sanitizer build, CTest) and the front end's own tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" test
ctest --test-dir "$here/build/test" --parallel "$(nproc)" --output-on-failure --timeout 600
if [ -f "$here/ui/package.json" ]; then
  (cd "$here/ui" && npm run --silent build && npm test --silent)
fi
