#!/usr/bin/env bash
# Builds everything and runs the whole test suite, C++ and JavaScript.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DVEKNOR_WERROR=ON
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
