# The instruction-set levels of kernels/levels.h, read from its rows, and the
# levels this build holds: every level whose probe the compiler accepts, or
# the ones -DVEKNOR_LEVELS names ("serial;haswell;skylake"). A level left out
# has no kernel files in the build; its registry links are null and the
# selector skips them. Included by CMakeLists.txt; sets
#   VEKNOR_ALL_LEVELS          every level, least preferred first
#   VEKNOR_BUILT_LEVELS        the levels built
#   veknor_level_<L>_target    the target string of level L
#   veknor_level_<L>_modelled  1 if the tests hold a software model of L
#   veknor_level_<L>_built     1 or 0
#   veknor_level_sources       the kernel files of the levels built
# and defines VEKNOR_BUILT_<L> as 1 or 0 for every translation unit.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kernels/levels.h)
file(READ ${PROJECT_SOURCE_DIR}/kernels/levels.h veknor_levels_text)
string(REGEX MATCHALL "#define VEKNOR_LEVEL_[a-z0-9_]+ +cap_[a-z0-9_]+, *[01], *\"[^\"]*\"" veknor_level_rows
       "${veknor_levels_text}")
set(VEKNOR_ALL_LEVELS "")
foreach(row IN LISTS veknor_level_rows)
    string(REGEX MATCH "^#define VEKNOR_LEVEL_([a-z0-9_]+) +cap_[a-z0-9_]+, *([01]), *\"([^\"]*)\"" row "${row}")
    list(APPEND VEKNOR_ALL_LEVELS ${CMAKE_MATCH_1})
    set(veknor_level_${CMAKE_MATCH_1}_modelled ${CMAKE_MATCH_2})
    set(veknor_level_${CMAKE_MATCH_1}_target "${CMAKE_MATCH_3}")
endforeach()
string(REGEX MATCH "#define VEKNOR_LEVELS\\(X\\)[^\n]*" listed "${veknor_levels_text}")
string(REGEX MATCHALL "X\\(([a-z0-9_]+)\\)" listed "${listed}")
string(REGEX REPLACE "X\\(([a-z0-9_]+)\\)" "\\1" veknor_listed_levels "${listed}")
if(NOT VEKNOR_ALL_LEVELS STREQUAL veknor_listed_levels)
    message(FATAL_ERROR "kernels/levels.h: the rows (${VEKNOR_ALL_LEVELS}) and VEKNOR_LEVELS "
                        "(${veknor_listed_levels}) must name the same levels in the same order")
endif()

set(VEKNOR_LEVELS "" CACHE STRING
    "Levels to build, e.g. serial;haswell;skylake (default: every level the compiler can build)")

# One probe per level: the level's probe expression inside its target region,
# compiled with the build's compiler and flags.
set(veknor_probe_dir ${PROJECT_BINARY_DIR}/level_probes)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(VEKNOR_BUILT_LEVELS "")
set(veknor_left_out "")
foreach(level IN LISTS VEKNOR_ALL_LEVELS)
    set(veknor_level_${level}_built 0)
    set(reason "")
    if(NOT level STREQUAL "serial")
        set(probe ${veknor_probe_dir}/${level}.cpp)
        file(WRITE ${probe} "#include <immintrin.h>\n#include <cstring>\n#include \"kernels/levels.h\"\n"
                            "VEKNOR_TARGET_BEGIN(${level})\n"
                            "void veknor_probe_${level}(void* out) {\n"
                            "    auto const value = VEKNOR_PROBE_OF(${level});\n"
                            "    std::memcpy(out, &value, sizeof value);\n"
                            "}\nVEKNOR_TARGET_END\n")
        try_compile(probe_passed ${veknor_probe_dir}/${level} SOURCES ${probe}
                    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}" COMPILE_DEFINITIONS -O2
                    CXX_STANDARD 17 OUTPUT_VARIABLE probe_log)
        if(NOT probe_passed)
            string(REGEX MATCH "[^\n]*error[^\n]*" first_error "${probe_log}")
            string(REGEX REPLACE "^.*/level_probes/" "" first_error "${first_error}")
            set(reason "the compiler cannot build it: ${first_error}")
        endif()
    endif()
    if(VEKNOR_LEVELS AND NOT level IN_LIST VEKNOR_LEVELS)
        set(reason "not in VEKNOR_LEVELS")
    elseif(VEKNOR_LEVELS AND reason)
        message(FATAL_ERROR "VEKNOR_LEVELS names ${level}, but ${reason}")
    endif()
    if(reason)
        list(APPEND veknor_left_out "${level} (${reason})")
    else()
        set(veknor_level_${level}_built 1)
        list(APPEND VEKNOR_BUILT_LEVELS ${level})
    endif()
    add_compile_definitions(VEKNOR_BUILT_${level}=${veknor_level_${level}_built})
endforeach()
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
foreach(level IN LISTS VEKNOR_LEVELS)
    if(NOT level IN_LIST VEKNOR_ALL_LEVELS)
        message(FATAL_ERROR "VEKNOR_LEVELS names ${level}, which kernels/levels.h does not define")
    endif()
endforeach()
if(NOT "serial" IN_LIST VEKNOR_BUILT_LEVELS)
    message(FATAL_ERROR "VEKNOR_LEVELS must include serial: it is every measure's fallback")
endif()

list(JOIN VEKNOR_BUILT_LEVELS " " built)
message(STATUS "veknor levels built: ${built}")
foreach(level IN LISTS veknor_left_out)
    message(STATUS "veknor level left out: ${level}")
endforeach()

set(veknor_level_sources "")
foreach(level IN LISTS VEKNOR_BUILT_LEVELS)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kernels/*/${level}.cpp)
    list(APPEND veknor_level_sources ${sources})
endforeach()
