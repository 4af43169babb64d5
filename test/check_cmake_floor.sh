#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The build supports CMake 3.22 (Ubuntu 22.04's), while the machines that test
# it run a newer CMake, which would accept newer commands silently. This
# check holds the line: every project here asks for 3.22, and no CMake file,
# script or install step uses a command, keyword or generator expression
# that CMake added after 3.22.
#   check_cmake_floor.sh <source directory>
set -uo pipefail
source=$(cd "$1" && pwd)
floor=3.22
status=0
fail() { echo "FAIL: $*"; status=1; }

cd "$source" || exit 2
cmake_files=$(find . \( -path './build*' -o -path '*/node_modules' -o -path './.git' \) -prune -o -type f \
    \( -name CMakeLists.txt -o -name '*.cmake' -o -name '*.cmake.in' \) -print | sort)
# Places that run cmake on the command line.
command_files=$(find scripts .ci fuzz javascript test -type f \( -name '*.sh' -o -name run -o -name '*.js' \) \
    -not -path '*/node_modules/*' -not -name check_cmake_floor.sh 2> /dev/null | sort)

# shellcheck disable=SC2086
while IFS= read -r match; do
    version=${match##* }
    [ "$version" = "$floor" ] || fail "${match%%:cmake_minimum_required*}: asks for CMake $version, not $floor"
done < <(grep -HnoE 'cmake_minimum_required *\( *VERSION +[0-9.]+' $cmake_files)

# Feature | the CMake release that added it | extended regular expression.
newer_features="
block() and endblock()|3.25|(^|[^A-Za-z_])(end)?block *\\(
return(PROPAGATE)|3.25|return *\\([^)]*PROPAGATE
the LINUX variable|3.25|if *\\( *(NOT +)?LINUX([^A-Za-z_]|$)
add_subdirectory(SYSTEM)|3.25|add_subdirectory *\\([^)]*[^A-Za-z_]SYSTEM([^A-Za-z_]|$)
try_compile or try_run without a binary directory|3.25|try_(compile|run) *\\( *[A-Za-z_]+ +(SOURCES|PROJECT)([^A-Za-z_]|$)
try_compile SOURCE_FROM_* options|3.25|SOURCE_FROM_(CONTENT|VAR|FILE)
cmake_language(GET_MESSAGE_LOG_LEVEL)|3.25|GET_MESSAGE_LOG_LEVEL
\$<LINK_LIBRARY> and \$<LINK_GROUP>|3.24|\\\$<LINK_(LIBRARY|GROUP):
\$<PATH> and \$<PATH_EQUAL>|3.24|\\\$<PATH(_EQUAL)?:
COMPILE_WARNING_AS_ERROR|3.24|COMPILE_WARNING_AS_ERROR
find_package(GLOBAL) and OVERRIDE_FIND_PACKAGE|3.24|OVERRIDE_FIND_PACKAGE|find_package *\\([^)]*[^A-Za-z_]GLOBAL([^A-Za-z_]|$)
file sets|3.23|FILE_SET|HEADER_SETS?([^A-Za-z_]|$)
define_property(INITIALIZE_FROM_VARIABLE)|3.23|INITIALIZE_FROM_VARIABLE
message(CONFIGURE_LOG) and try_compile logging|3.26|CONFIGURE_LOG|LOG_DESCRIPTION|NO_LOG([^A-Za-z_]|$)
\$<LIST> and \$<COMPILE_ONLY>|3.27|\\\$<(LIST|COMPILE_ONLY):"
newer_commands="
cmake --fresh|3.24|cmake[^#]*--fresh
cmake -E copy -t|3.26|-E +copy +-t"

check() {
    local table=$1 files=$2 feature version pattern
    while IFS='|' read -r feature version pattern; do
        [ -n "$feature" ] || continue
        # shellcheck disable=SC2086
        hits=$(grep -HnE "$pattern" $files 2> /dev/null | grep -vE '^[^:]+:[0-9]+: *#')
        [ -z "$hits" ] || fail "$feature needs CMake $version:"$'\n'"$(sed 's/^/    /' <<< "$hits")"
    done <<< "$table"
}
check "$newer_features" "$cmake_files"
check "$newer_commands" "$command_files"

[ $status -eq 0 ] && echo "CMake $floor: $(wc -w <<< "$cmake_files") CMake files and $(wc -w <<< "$command_files") scripts use nothing newer"
exit $status
