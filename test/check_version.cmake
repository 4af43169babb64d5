# SPDX-License-Identifier: Apache-2.0
# Every copy of the version agrees with the project version: the public
# header, package.json, the first release heading of CHANGELOG.md, and the
# generated pkg-config file and CMake package version file.
# Run with -DVERSION=<project version> -DSOURCE_DIR=<source> -DBINARY_DIR=<build>.

foreach(variable IN ITEMS VERSION SOURCE_DIR BINARY_DIR)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

set(disagreements "")
function(expect what found)
    if(NOT found STREQUAL VERSION)
        set(disagreements "${disagreements}\n  ${what} says '${found}'" PARENT_SCOPE)
    endif()
endfunction()

file(STRINGS ${SOURCE_DIR}/include/veknor.h lines REGEX "^#define VEKNOR_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE "[^;]*VEKNOR_VERSION_[A-Z]+ ([0-9]+)" "\\1" numbers "${lines}")
string(REPLACE ";" "." numbers "${numbers}")
expect("include/veknor.h (VEKNOR_VERSION_MAJOR/MINOR/PATCH)" "${numbers}")

file(READ ${SOURCE_DIR}/package.json package)
string(JSON package_version ERROR_VARIABLE error GET "${package}" version)
expect("package.json" "${package_version}")

file(STRINGS ${SOURCE_DIR}/CHANGELOG.md headings REGEX "^## \\[")
list(GET headings 0 heading)
string(REGEX REPLACE "^## \\[([^]]*)\\].*" "\\1" changelog_version "${heading}")
expect("CHANGELOG.md (first heading '${heading}')" "${changelog_version}")

# Generated with the install rules (VEKNOR_INSTALL).
if(EXISTS ${BINARY_DIR}/veknor.pc)
    file(STRINGS ${BINARY_DIR}/veknor.pc pc_version REGEX "^Version:")
    string(REGEX REPLACE "^Version: *" "" pc_version "${pc_version}")
    expect("veknor.pc" "${pc_version}")
    include(${BINARY_DIR}/veknor-config-version.cmake)
    expect("veknor-config-version.cmake" "${PACKAGE_VERSION}")
endif()

if(disagreements)
    message(FATAL_ERROR "the project version is ${VERSION}, but${disagreements}")
endif()
message(STATUS "version ${VERSION} everywhere: header, package.json, CHANGELOG.md, veknor.pc, CMake package")
