#!/usr/bin/env bash
# Checks for the tools the build needs and installs what is missing from
# Debian's packages (when run as root or with sudo available).
set -euo pipefail

missing=()
command -v cmake > /dev/null || missing+=(cmake)
command -v g++ > /dev/null || missing+=(g++)
command -v make > /dev/null || missing+=(make)
command -v pkg-config > /dev/null || missing+=(pkg-config)
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev libgmock-dev)
command -v node > /dev/null || missing+=(nodejs)
if command -v node > /dev/null; then
    node_prefix=$(dirname "$(dirname "$(command -v node)")")
    [ -e "$node_prefix/include/node/node_api.h" ] || missing+=(nodejs)
fi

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
