#!/usr/bin/env bash
# Installs, builds and starts Quillstork. Only the program and what it runs are built (the PDF text
# child, the packed page); tests and benchmarks are left to their own commands.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
if [ -f "$here/ui/package.json" ]; then (cd "$here/ui" && npm run --silent build); fi
bash "$here/scripts/build.sh" release quillstork
exec "$here/build/release/quillstork" "$@"
