#!/usr/bin/env bash
# Builds everything and runs the whole test suite, C++, JavaScript and Python.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The Python module is required here (python/CMakeLists.txt picks the interpreter).
cmake -S . -B build -DVEKNOR_WERROR=ON -DVEKNOR_BUILD_TESTS=ON -DVEKNOR_BUILD_NODE_ADDON=ON -DVEKNOR_BUILD_PYTHON=ON
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
