# ---- model build of the sapphire and turin kernels --------------------------
# The kernel sources of the AVX-512 FP16 and VP2INTERSECT levels compiled a
# second time, against software models of their vector operations and under
# the prefix veknor_model_, so that their tests run on any x86-64 processor.
# Test-only: nothing here reaches veknor.node.
file(GLOB veknor_model_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/kernels/*/sapphire.cpp ${PROJECT_SOURCE_DIR}/kernels/*/turin.cpp)
add_library(veknor_model_kernels OBJECT ${veknor_model_sources} ${CMAKE_CURRENT_LIST_DIR}/model_registry.cpp)
target_compile_definitions(veknor_model_kernels PRIVATE VEKNOR_MODEL)
target_include_directories(veknor_model_kernels PUBLIC
    ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
target_compile_options(veknor_model_kernels PRIVATE -Wall -Wextra -ffp-contract=off
    -include ${CMAKE_CURRENT_LIST_DIR}/model_kernel_names.h $<$<BOOL:${VEKNOR_WERROR}>:-Werror>)
target_link_libraries(veknor_tests PRIVATE veknor_model_kernels)
