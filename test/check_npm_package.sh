#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The npm package as its users meet it. From a copy of exactly the files the
# tarball holds:
#  1. `npm pack` builds the prebuilt add-on (prepack) and packs it; the
#     newest glibc its imports need is the one the README states;
#  2. `npm install` of the tarball with only node, npm and sh on PATH (no
#     cmake, no compiler) uses the prebuilt, and `npm test` passes in the
#     installed package; with --ignore-scripts the package loads as well;
#  3. with a prebuilt that cannot load and no toolchain, the install fails
#     and says why, and so does loading a package without a working add-on;
#     --build-from-source goes to the source build at once;
#  4. a source build that failed to configure (no compiler) is completed by
#     the next run once the compiler is there, and the add-on it builds is
#     the one the package loads.
#   check_npm_package.sh <source directory>
set -euo pipefail
source=$(cd "$1" && pwd)
for tool in node npm; do
    command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is not on PATH"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export npm_config_cache=$scratch/npm-cache npm_config_update_notifier=false npm_config_fund=false \
    npm_config_audit=false
unset npm_config_build_from_source

# A PATH with node, npm and sh alone, and one that adds cmake but no compiler.
mkdir -p "$scratch/bare" "$scratch/no-compiler"
for tool in node npm sh; do ln -s "$(command -v "$tool")" "$scratch/bare/$tool"; done
cp -P "$scratch"/bare/* "$scratch/no-compiler/"
ln -s "$(command -v cmake)" "$scratch/no-compiler/cmake"
bare() { env -u CC -u CXX PATH="$scratch/bare" "$@"; }

# 1. Pack from a copy of the package's files.
mkdir "$scratch/stage"
(cd "$source" && npm pack --dry-run --json --ignore-scripts 2> /dev/null) |
    node -e 'for (const f of JSON.parse(require("fs").readFileSync(0))[0].files) console.log(f.path)' |
    (cd "$source" && tar cf - -T -) | tar xf - -C "$scratch/stage"
(cd "$scratch/stage" && npm pack --pack-destination "$scratch" > "$scratch/pack.log" 2>&1) ||
    { cat "$scratch/pack.log"; fail "npm pack failed"; }
tarball=$(echo "$scratch"/veknor-*.tgz)
listing=$(tar tzvf "$tarball")
grep -q ' package/prebuilds/linux-x64/veknor.node$' <<< "$listing" || fail "the tarball holds no prebuilt add-on"
! grep -qE ' package/(build|build-prebuilt)/' <<< "$listing" || fail "the tarball holds a build directory"
[ ! -e "$scratch/stage/prebuilds" ] || fail "postpack left prebuilds/ behind"
mkdir "$scratch/unpacked"
tar xzf "$tarball" -C "$scratch/unpacked"
prebuilt=$scratch/unpacked/package/prebuilds/linux-x64/veknor.node
needed=$(readelf -d "$prebuilt" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
for lib in $needed; do
    [ "$lib" = libc.so.6 ] || [ "$lib" = libpthread.so.0 ] || fail "the prebuilt needs $needed"
done
newest=$(objdump -T "$prebuilt" | { grep -o 'GLIBC_[0-9.]*' || true; } | sed 's/GLIBC_//' | sort -uV | tail -1)
documented=$(tr '\n' ' ' < "$source/README.md" | grep -o 'prebuilt add-on needs glibc [0-9.]* or newer' |
    head -1 | sed 's/.*glibc \([0-9.]*\) .*/\1/')
[ -n "$documented" ] || fail "the README does not say which glibc the prebuilt add-on needs"
# The README states the floor exactly, so that it moves when the imports do.
if [ -n "$newest" ] && [ "$newest" != "$documented" ]; then
    fail "the prebuilt needs glibc $newest (for $(objdump -T "$prebuilt" | grep "GLIBC_$newest" | awk '{print $NF}' |
         tr '\n' ' ')), the README says $documented"
fi
echo "tarball: $(stat -c %s "$tarball") bytes packed, $(awk '{s += $3} END {print s}' <<< "$listing") bytes" \
     "unpacked, $(wc -l <<< "$listing") files; prebuilt $(stat -c %s "$prebuilt") bytes, newest glibc" \
     "symbol ${newest:-none} (README: $documented)"

# A project to install into; npm 11 runs a dependency's install script only
# when the project allows it (older npm ignores the field and runs it).
project() {
    rm -rf "$scratch/app" && mkdir "$scratch/app"
    printf '{"name": "app", "version": "1.0.0", "private": true, "allowScripts": {"file:%s": true, "veknor": true}}\n' \
        "$1" > "$scratch/app/package.json"
}
use() {
    (cd "$scratch/app" && bare node -e "
        const veknor = require('veknor');
        const version = require('veknor/package.json').version;
        if (veknor.version !== version) throw new Error('version ' + veknor.version + ', package ' + version);
        if (veknor.dot(new Float32Array([1, 2, 3]), new Float32Array([4, 5, 6])) !== 32) throw new Error('dot');
        console.log('veknor ' + veknor.version + ' loads: ' + require.resolve('veknor'));")
}

# 2. No toolchain: the prebuilt is used, and tested where it was installed.
project "$tarball"
(cd "$scratch/app" && bare npm install --offline --foreground-scripts "$tarball" > "$scratch/install.log" 2>&1) ||
    { cat "$scratch/install.log"; fail "npm install without a toolchain failed"; }
grep -q 'veknor: using the prebuilt add-on for linux-x64' "$scratch/install.log" ||
    { cat "$scratch/install.log"; fail "the install script did not use the prebuilt add-on"; }
[ ! -e "$scratch/app/node_modules/veknor/build" ] || fail "the install built something"
use
(cd "$scratch/app/node_modules/veknor" && bare npm test > "$scratch/test.log" 2>&1) ||
    { tail -30 "$scratch/test.log"; fail "npm test in the installed package failed"; }
echo "installed package: npm test passes ($(grep -o '^# pass [0-9]*' "$scratch/test.log"))"
project "$tarball"
(cd "$scratch/app" && bare npm install --offline --ignore-scripts "$tarball" > /dev/null 2>&1) ||
    fail "npm install --ignore-scripts failed"
use

# 3. A prebuilt that does not load, in a tarball of its own.
broken=$scratch/broken
mkdir "$broken"
cp -r "$scratch/unpacked/package" "$broken/"
echo 'not an add-on' > "$broken/package/prebuilds/linux-x64/veknor.node"
tar czf "$broken/veknor-broken.tgz" -C "$broken" package
project "$broken/veknor-broken.tgz"
if (cd "$scratch/app" && bare npm install --offline --foreground-scripts "$broken/veknor-broken.tgz" \
        > "$scratch/broken.log" 2>&1); then
    fail "npm install of a broken prebuilt without a toolchain succeeded"
fi
for message in 'veknor: the prebuilt add-on does not work here' 'building it from source' \
               'needs CMake 3.22 or newer and a C++17 compiler'; do
    grep -q "$message" "$scratch/broken.log" || { cat "$scratch/broken.log"; fail "no '$message'"; }
done
echo "broken prebuilt, no toolchain: the install fails and says it needs CMake and a compiler"

# Loading with no add-on, or one that does not load, says what to run.
expect_load_error() {
    local output
    if output=$(cd "$1" && node -e "require('./javascript')" 2>&1); then fail "$1 loads without an add-on"; fi
    grep -qF "$2" <<< "$output" || { echo "$output"; fail "loading $1 does not say '$2'"; }
}
expect_load_error "$broken/package" 'does not load here'
expect_load_error "$broken/package" 'install.js --build-from-source'
mkdir "$scratch/bare-package"
cp -r "$scratch/unpacked/package" "$scratch/bare-package/"
rm -r "$scratch/bare-package/package/prebuilds"
expect_load_error "$scratch/bare-package/package" 'Run `npm rebuild veknor`'

# 4. Source builds in the unpacked package: asked for, with cmake but no
# compiler, the configure fails; the next run, with the compiler, completes
# the half-configured build/ and the package then loads what it built.
cd "$broken/package"
if env -u CC -u CXX PATH="$scratch/no-compiler" node javascript/install.js --build-from-source \
        > "$scratch/no-compiler.log" 2>&1; then
    fail "a source build without a compiler succeeded"
fi
grep -q 'veknor: building the add-on from source, as asked' "$scratch/no-compiler.log" ||
    { cat "$scratch/no-compiler.log"; fail "--build-from-source did not go to the source build"; }
[ -e build/CMakeCache.txt ] || fail "the failed configure left no build/CMakeCache.txt to complete"
node javascript/install.js > "$scratch/source.log" 2>&1 || { cat "$scratch/source.log"; fail "the source build failed"; }
grep -q 'the prebuilt add-on does not work here' "$scratch/source.log" || fail "the broken prebuilt was not noticed"
node -e "
    const veknor = require('./javascript');
    if (veknor.hamming(new Uint8Array([0xFF]), new Uint8Array([0x0F])) !== 4) throw new Error('hamming');"
cmp -s build/Release/veknor.node build/Release/libveknor.so.*.*.* || fail "build/Release/veknor.node is not the library"
echo "source build: completes a half-configured build/ and replaces a prebuilt that does not load"
