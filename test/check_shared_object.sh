#!/usr/bin/env bash
# Checks the shape of the shared library: what it exports, what it needs at
# load time, its soname, and that no accelerated object file carries a weak
# (COMDAT) function the linker could share with baseline code. With --addon,
# the build tree's veknor.node must be the same file; with --static, the
# static library must hold neither the add-on nor any constructor. --levels
# names the accelerated levels (those of kernels/levels.h but serial, as
# test/CMakeLists.txt passes them) whose objects are checked.
#   check_shared_object.sh <libveknor.so.X.Y.Z> <veknor.h> <object directory>
#                          --levels "<level> ..." [--addon <veknor.node>] [--static <libveknor.a>]
set -u
library=$1 header=$2 objects=$3
shift 3
addon_file="" static_library="" levels=""
while [ $# -gt 0 ]; do
    case $1 in
    --levels) levels=$2; shift 2 ;;
    --addon) addon_file=$2; shift 2 ;;
    --static) static_library=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done
status=0
fail() { echo "FAIL: $*"; status=1; }

# Exports: exactly the functions the public header declares, plus the
# add-on's callbacks when the add-on is compiled in.
expected=$(sed -n 's/^VEKNOR_API .*[ *]\(veknor_[a-z0-9_]*\)(.*/\1/p' "$header" | sort -u)
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort -u)
addon="Init dense api_ip api_cos api_l2sq api_l2 api_kl api_js api_hamming api_jaccard static_capabilities"
if grep -qx Init <<<"$exported"; then
    expected=$(printf '%s\n' $expected $addon | sort -u)
fi
if [ "$exported" != "$expected" ]; then
    fail "exports differ from the public interface:"
    diff <(echo "$expected") <(echo "$exported") | sed 's/^/    /'
fi

# Load-time needs: the C runtime only (libpthread.so.0 is part of it, and
# holds the thread functions before glibc 2.34).
needed=$(readelf -d "$library" | awk '/NEEDED/ {print $NF}' | tr -d '[]')
for lib in $needed; do
    [ "$lib" = libc.so.6 ] || [ "$lib" = libpthread.so.0 ] || fail "needs $lib"
done
# Every symbol it takes from outside is the C library's (or optional).
libc=$(ldd /bin/sh | awk '/libc.so.6/ {print $3}')
undefined=$(nm -D --undefined-only "$library" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u)
provided=$(nm -D --defined-only "$libc" | awk '{print $3}' | sed 's/@.*//' | sort -u)
extra=$(comm -23 <(echo "$undefined" | sed '/^$/d') <(echo "$provided"))
[ -z "$extra" ] || fail "symbols from outside the C library: $(echo $extra)"

# The soname carries the major version only (the README's soname policy).
major=$(sed -n 's/^#define VEKNOR_VERSION_MAJOR \([0-9]*\).*/\1/p' "$header")
soname=$(readelf -d "$library" | awk '/SONAME/ {print $NF}' | tr -d '[]')
[ "$soname" = "libveknor.so.$major" ] || fail "soname is '$soname', expected libveknor.so.$major"
if [ -n "$addon_file" ]; then
    cmp -s "$library" "$addon_file" || fail "$addon_file is not the same file as $library"
fi
readelf -d "$library" | grep -q TEXTREL && fail "text relocations"
readelf -lW "$library" | awk '/GNU_STACK/ {print $7}' | grep -q E && fail "executable stack"

# Constructors: none for the C library; the add-on's registration alone
# when it is compiled in.
init_bytes=$(readelf -SW "$library" | sed -n 's/.*\.init_array *INIT_ARRAY *[0-9a-f]* [0-9a-f]* \([0-9a-f]*\).*/\1/p')
entries=$(( 0x${init_bytes:-0} / 8 ))
if grep -qx Init <<<"$exported"; then
    [ "$entries" -eq 1 ] || fail ".init_array holds $entries entries, expected the add-on's constructor only"
else
    [ "$entries" -eq 0 ] || fail ".init_array holds $entries entries, expected none"
fi

# Accelerated objects define no weak functions or variables.
[ -n "$levels" ] || fail "no accelerated levels given (--levels)"
for level in $levels; do
    for object in "$objects"/kernels/*/"$level".cpp.o; do
        [ -e "$object" ] || continue
        weak=$(nm -C "$object" | awk '$2 ~ /^[WVu]$/ {print $3}')
        [ -z "$weak" ] || fail "$(basename "$(dirname "$object")")/$(basename "$object") defines weak symbols: $(echo $weak)"
    done
done

if [ -n "$static_library" ]; then
    addon_symbols=$(nm "$static_library" 2> /dev/null | grep -E ' (napi_[a-z_]+|Init|register_module)$|register_module' | sort -u)
    [ -z "$addon_symbols" ] || fail "$(basename "$static_library") holds the add-on: $(echo $addon_symbols)"
    constructors=$(readelf -SW "$static_library" | grep -cE '\.(init_array|ctors|preinit_array)')
    [ "$constructors" -eq 0 ] || fail "$(basename "$static_library") has $constructors constructor section(s)"
fi

[ $status -eq 0 ] && echo "$(basename "$library"): soname $soname, $(echo "$exported" | wc -l) exports, needs: ${needed:-nothing}, $entries constructor(s)${static_library:+; $(basename "$static_library"): no add-on, no constructor}"
exit $status
