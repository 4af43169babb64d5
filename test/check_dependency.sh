#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures a project that adds veknor with add_subdirectory and checks what
# it gets: the library alone (no tests, demo, add-on or Python module, so
# neither GoogleTest, the Node.js headers nor Python are looked for) and its own, unset build type; the
# parent's programs link veknor::veknor and veknor::veknor_static, which
# generation checks exist.
#   check_dependency.sh <source directory>
set -euo pipefail
source=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake -S "$source/test/dependency" -B "$scratch" -DVEKNOR_SOURCE_DIR="$source" > "$scratch/configure.log" ||
    { cat "$scratch/configure.log"; fail "configuring the parent project failed"; }
cache=$scratch/CMakeCache.txt
for option in VEKNOR_BUILD_TESTS VEKNOR_BUILD_DEMO VEKNOR_BUILD_NODE_ADDON VEKNOR_BUILD_BENCHMARKS; do
    grep -qx "$option:BOOL=OFF" "$cache" || fail "$option is not off: $(grep "^$option:" "$cache")"
done
grep -qx "VEKNOR_BUILD_PYTHON:STRING=OFF" "$cache" || fail "VEKNOR_BUILD_PYTHON is not off: $(grep '^VEKNOR_BUILD_PYTHON:' "$cache")"
grep -qx "CMAKE_BUILD_TYPE:STRING=" "$cache" || fail "the parent's build type was set: $(grep '^CMAKE_BUILD_TYPE:' "$cache")"
! grep -qiE '^(GTest|GTEST)_|^VEKNOR_NODE_|^Python3_' "$cache" ||
    fail "looked for GoogleTest, Node.js or Python: $(grep -iE '^(GTest|GTEST)_|^VEKNOR_NODE_|^Python3_' "$cache" | tr '\n' ' ')"
echo "as a dependency: library targets only; no tests, demo, benchmarks, add-on or Python module; none of their dependencies looked for"
