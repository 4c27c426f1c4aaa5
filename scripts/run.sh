#!/usr/bin/env bash
# Installs the packages, builds everything and starts the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/bin/Wayfold ]; then
  exec build/bin/Wayfold
fi
echo "Built the libraries, tests, benchmarks and tools into build/; the desktop programs do not exist yet."
