# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts under the prefix:
#   lib/libveknor.so.<major>.<minor>.<patch>, the symlinks libveknor.so.<major>
#     (the soname, what programs load) and libveknor.so (what -lveknor finds),
#   lib/libveknor.a when VEKNOR_BUILD_STATIC is on,
#   include/veknor.h, lib/pkgconfig/veknor.pc, lib/cmake/veknor/ (targets
#   veknor::veknor and veknor::veknor_static), share/doc/veknor/.
# Components: "runtime" is the versioned shared library and its soname link;
# "development" is everything a build against it needs.

include(CMakePackageConfigHelpers)

set(veknor_installed_targets veknor)
if(TARGET veknor_static)
    list(APPEND veknor_installed_targets veknor_static)
endif()
install(TARGETS ${veknor_installed_targets} EXPORT veknor-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/veknor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT runtime)

set(veknor_cmake_directory ${CMAKE_INSTALL_LIBDIR}/cmake/veknor)
install(EXPORT veknor-targets NAMESPACE veknor:: DESTINATION ${veknor_cmake_directory} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/veknor-config.cmake.in
                              ${PROJECT_BINARY_DIR}/veknor-config.cmake INSTALL_DESTINATION ${veknor_cmake_directory})
# Versions of one major are compatible (see the README's soname policy).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/veknor-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/veknor-config.cmake ${PROJECT_BINARY_DIR}/veknor-config-version.cmake
        DESTINATION ${veknor_cmake_directory} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so that an install
# with `cmake --install --prefix` elsewhere stays usable.
file(RELATIVE_PATH veknor_pkgconfig_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" veknor_pkgconfig_to_prefix "${veknor_pkgconfig_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/veknor.pc.in ${PROJECT_BINARY_DIR}/veknor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/veknor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
