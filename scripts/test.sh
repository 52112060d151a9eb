#!/usr/bin/env bash
# Checks that every include points down the layers, then installs, checks the C++ format, builds and
# runs every test: the front end's own tests, the browser tests of the shipped page against the real
# core (headless host), the real window under Xvfb, then C++ (sanitizer build, CTest).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/check_layers.sh"
bash "$here/scripts/setup.sh"
bash "$here/scripts/check_format.sh"
# The page first: the program embeds what ui/dist holds when it is built.
(cd "$here/ui" && npm run --silent build)
bash "$here/scripts/build.sh" test
(cd "$here/ui" && npm test --silent)
(cd "$here/ui" && QS_HEADLESS_HOST="$here/build/test/tests/support/qs_headless_host" npm run --silent test:browser)
bash "$here/tests/gui/window_smoke.sh" "$here/build/test/quillstork"
# Many tests wait on servers, windows and timers: twice the cores keeps a small machine busy.
ctest --test-dir "$here/build/test" --parallel "$((2 * $(nproc)))" --output-on-failure --timeout 600
