#!/usr/bin/env bash
# Builds the library and runs the demo: capabilities, bindings, results, speed.
# Needs only a C++ compiler and CMake: the test suite (GoogleTest) and the
# Node.js add-on are left out of a build directory that does not have them
# yet, and scripts/test.sh adds them later to the same build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --demo
options=()
if [ ! -e build/CMakeCache.txt ] || ! grep -q '^VEKNOR_BUILD_TESTS:BOOL=ON' build/CMakeCache.txt; then
    [ -e /usr/include/gtest/gtest.h ] || options+=(-DVEKNOR_BUILD_TESTS=OFF)
    node_headers=$(dirname "$(dirname "$(command -v node || echo /nonexistent/bin/node)")")/include/node/node_api.h
    [ -e "$node_headers" ] || options+=(-DVEKNOR_BUILD_NODE_ADDON=OFF)
fi
cmake -S . -B build "${options[@]}" > /dev/null
cmake --build build --target veknor_demo -j "$(nproc)" > /dev/null
build/veknor_demo
