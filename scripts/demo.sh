#!/usr/bin/env bash
# Builds the library and runs the demo: capabilities, bindings, results, speed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build > /dev/null
cmake --build build --target veknor_demo -j "$(nproc)" > /dev/null
build/veknor_demo
