#!/usr/bin/env bash
# Installs, builds and starts Quillstork.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
if [ -f "$here/ui/package.json" ]; then (cd "$here/ui" && npm run --silent build); fi
bash "$here/scripts/build.sh" release
exec "$here/build/release/quillstork" "$@"
