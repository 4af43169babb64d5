#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build and builds a user's programs against the installed tree:
# C and C++ through pkg-config and through the CMake package, and the C
# program on the static library; checks the library's names and links, then
# runs every program.
#
#   check_install.sh [--system] [--shared-only] <build directory> <source directory>
#
# By default the tree goes to a scratch prefix and the programs run with
# LD_LIBRARY_PATH pointing there. With --system it goes to /usr/local the way
# a user installs it, inside a private mount namespace (tmpfs over /usr/local,
# a private /etc so that ldconfig writes its own ld.so.cache): ldconfig is
# run, and the programs run with no LD_LIBRARY_PATH and no RPATH. That needs
# root and `unshare -m`; without them the test is skipped (exit 77) and says
# why, or fails when VEKNOR_REQUIRE_NAMESPACE=1 (as in CI).
# --shared-only leaves out the static program (sanitizer builds).
set -euo pipefail

arguments=("$@")
system=0 static=1
while [ $# -gt 2 ]; do
    case $1 in
    --system) system=1 ;;
    --shared-only) static=0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)

refused() {
    echo "install test in /usr/local: $*"
    if [ "${VEKNOR_REQUIRE_NAMESPACE:-0}" = 1 ]; then
        echo "FAILED: VEKNOR_REQUIRE_NAMESPACE=1 asks for this test to run"
        exit 1
    fi
    echo "SKIPPED (set VEKNOR_REQUIRE_NAMESPACE=1 to make this a failure)"
    exit 77
}

if [ $system = 1 ] && [ -z "${VEKNOR_IN_PRIVATE_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || refused "needs root, to mount over /usr/local in a private mount namespace"
    probe=$(unshare -m --propagation private true 2>&1) || refused "unshare -m was refused: $probe"
    for tool in cmake cc c++ pkg-config ldconfig; do
        place=$(command -v "$tool") || refused "$tool is not on PATH"
        case $place in /usr/local/*) refused "$tool is $place, which the tmpfs over /usr/local would hide" ;; esac
    done
    exec env VEKNOR_IN_PRIVATE_NAMESPACE=1 unshare -m --propagation private "$0" "${arguments[@]}"
fi

scratch=$(mktemp -d)
cleanup() {
    if [ $system = 1 ]; then umount /etc "$scratch/etc" 2> /dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

if [ $system = 1 ]; then
    prefix=/usr/local
    mount -t tmpfs veknor-usr-local /usr/local
    # A copy-on-write /etc: ldconfig replaces ld.so.cache by renaming, which a
    # bind mount over that one file would refuse.
    mkdir "$scratch/etc"
    mount -t tmpfs veknor-etc "$scratch/etc"
    mkdir "$scratch/etc/upper" "$scratch/etc/work"
    overlay_error=$(mount -t overlay veknor-etc -o "lowerdir=/etc,upperdir=$scratch/etc/upper,workdir=$scratch/etc/work" /etc 2>&1) ||
        refused "cannot lay a private /etc over the real one for ldconfig: $overlay_error"
    unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
else
    prefix=$scratch/prefix
fi
cmake --install "$build" --prefix "$prefix" > /dev/null
if [ $system = 0 ]; then
    export PKG_CONFIG_PATH
    PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name veknor.pc)")
fi

# The installed names: the file, the soname link programs load, the link
# -lveknor finds, and the soname inside.
version=$(pkg-config --modversion veknor)
major=${version%%.*}
libdir=$(cd "$(pkg-config --variable=libdir veknor)" && pwd)
[ -f "$libdir/libveknor.so.$version" ] && [ ! -L "$libdir/libveknor.so.$version" ] ||
    fail "no file $libdir/libveknor.so.$version"
[ "$(readlink "$libdir/libveknor.so.$major")" = "libveknor.so.$version" ] ||
    fail "libveknor.so.$major does not link to libveknor.so.$version"
[ "$(readlink "$libdir/libveknor.so")" = "libveknor.so.$major" ] || fail "libveknor.so does not link to libveknor.so.$major"
soname=$(readelf -d "$libdir/libveknor.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libveknor.so.$major" ] || fail "soname is '$soname'"
[[ " $(pkg-config --libs veknor) " == *" -lveknor "* ]] || fail "pkg-config --libs gives '$(pkg-config --libs veknor)'"
[ $static = 0 ] || [ -f "$libdir/libveknor.a" ] || static=0

consumer=$source/test/consumer
cc -std=c99 -Wall -Wextra -Werror "$consumer/consumer.c" $(pkg-config --cflags --libs veknor) -o "$scratch/pkg-config_c"
c++ -std=c++17 -Wall -Wextra -Werror "$consumer/consumer.cpp" $(pkg-config --cflags --libs veknor) \
    -o "$scratch/pkg-config_cxx"
# No RPATH: the programs find the library as installed programs do.
cmake -S "$consumer" -B "$scratch/cmake" -DCMAKE_SKIP_RPATH=ON -DVEKNOR_REQUIRED_VERSION="$version" \
    -DCONSUMER_STATIC=$([ $static = 1 ] && echo ON || echo OFF) \
    $([ $system = 1 ] || echo "-DCMAKE_PREFIX_PATH=$prefix") > "$scratch/cmake.log" ||
    { cat "$scratch/cmake.log"; fail "find_package(veknor $version) failed"; }
cmake --build "$scratch/cmake" > /dev/null
shared_programs=("$scratch/pkg-config_c" "$scratch/pkg-config_cxx" "$scratch/cmake/consumer_c" "$scratch/cmake/consumer_cxx")

for program in "${shared_programs[@]}"; do
    dynamic=$(readelf -d "$program")
    grep -q "(NEEDED).*\[libveknor.so.$major\]" <<< "$dynamic" || fail "$(basename "$program") does not need libveknor.so.$major"
    ! grep -qE '\((RPATH|RUNPATH)\)' <<< "$dynamic" || fail "$(basename "$program") carries a run path"
done
if [ $static = 1 ]; then
    ! readelf -d "$scratch/cmake/consumer_static" | grep -q 'NEEDED.*libveknor' || fail "consumer_static needs libveknor"
    ! nm "$scratch/cmake/consumer_static" | grep -q register_module || fail "consumer_static holds the add-on"
fi

run() {
    if [ $system = 1 ]; then "$@"; else LD_LIBRARY_PATH=$libdir "$@"; fi
}
if [ $system = 1 ]; then
    # Not in the loader's default directories: found only once ldconfig ran.
    if error=$("${shared_programs[0]}" 2>&1); then fail "a program found libveknor before ldconfig ran"; fi
    grep -q "libveknor.so.$major: cannot open shared object file" <<< "$error" || fail "before ldconfig: $error"
    ldconfig
    ldconfig -p | grep -q "libveknor.so.$major .*=> $libdir/libveknor.so.$major" || fail "ldconfig did not index libveknor"
fi
for program in "${shared_programs[@]}" $([ $static = 1 ] && echo "$scratch/cmake/consumer_static"); do
    printf '%-16s ' "$(basename "$program"):"
    run "$program" || fail "$(basename "$program") failed"
done
echo "installed in $([ $system = 1 ] && echo "/usr/local, found through ldconfig" || echo "a scratch prefix"):" \
    "libveknor.so.$version (soname libveknor.so.$major)$([ $static = 1 ] && echo ", libveknor.a"), pkg-config and CMake package usable"
