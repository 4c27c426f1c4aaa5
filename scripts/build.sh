#!/usr/bin/env bash
# Configures and builds the whole suite (RelWithDebInfo) into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
