#!/usr/bin/env bash
# Checks for the tools the build needs and installs what is missing from
# Debian's packages (when run as root or with sudo available).
#   scripts/setup.sh           everything the test suite needs
#   scripts/setup.sh --demo    the library and the demo only: a C++ compiler,
#                              CMake and make
set -euo pipefail

missing=()
command -v cmake > /dev/null || missing+=(cmake)
command -v g++ > /dev/null || missing+=(g++)
command -v make > /dev/null || missing+=(make)
if [ "${1:-}" != --demo ]; then
    command -v pkg-config > /dev/null || missing+=(pkg-config)
    command -v unshare > /dev/null || missing+=(util-linux)
    [ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev libgmock-dev)
    if command -v node > /dev/null; then
        # Debian's Node.js keeps its headers in libnode-dev; other builds ship them.
        node_prefix=$(dirname "$(dirname "$(command -v node)")")
        [ -e "$node_prefix/include/node/node_api.h" ] || missing+=(libnode-dev)
    else
        missing+=(nodejs libnode-dev)
    fi
    command -v npm > /dev/null || missing+=(npm)
fi

# ---- Python package (python/): Debian's python3 with numpy and its headers,
# pip, venv and wheel to build and check the wheel, pytest and scipy for the
# tests, mypy for the type stubs. Nothing comes from PyPI. Not for the demo.
if [ "${1:-}" != --demo ]; then
    for package in python3-dev python3-numpy python3-scipy python3-pytest python3-mypy python3-pip python3-venv \
        python3-setuptools python3-wheel \
        python3-dask python3-distributed; do  # the last two for veknor.dask
        dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2> /dev/null | grep -q '^ii' || missing+=("$package")
    done
fi
# ---- end of the Python package's block

if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    elif command -v sudo > /dev/null; then
        sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    else
        echo "please install: ${missing[*]}" >&2
        exit 1
    fi
fi
