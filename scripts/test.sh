#!/usr/bin/env bash
# Installs the packages, builds everything and runs every test. Exits non-zero when
# any step or test fails, and when no test was found.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd build
ctest --no-tests=error --output-on-failure -j "$(nproc)"
