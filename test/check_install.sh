#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a user's program against
# it twice: through the CMake package and through pkg-config.
#   check_install.sh <build directory> <source directory>
set -eu
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" > /dev/null

cmake -S "$source/test/consumer" -B "$prefix/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix/usr" > /dev/null
cmake --build "$prefix/cmake-consumer" > /dev/null
"$prefix/cmake-consumer/consumer_c"
"$prefix/cmake-consumer/consumer_cxx"

export PKG_CONFIG_PATH=$(dirname "$(find "$prefix/usr" -name veknor.pc)")
libdir=$(pkg-config --variable=libdir veknor)
cc -std=c99 -Wall -Werror "$source/test/consumer/consumer.c" $(pkg-config --cflags --libs veknor) -o "$prefix/pc-consumer"
LD_LIBRARY_PATH="$libdir" "$prefix/pc-consumer"
echo "installed tree: header, veknor.node, CMake package and pkg-config file all usable"
