# Checks that the one static constructor of veknor.node, the only code that
# loading it runs, is the add-on's registration.
# Run with -DSHARED_OBJECT=<path> -DREADELF=<readelf> -DNM=<nm>.

foreach(variable IN ITEMS SHARED_OBJECT READELF NM)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

function(run_tool output)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed: ${errors}")
    endif()
    set(${output} "${text}" PARENT_SCOPE)
endfunction()

run_tool(sections ${READELF} -S -W ${SHARED_OBJECT})
if(NOT sections MATCHES "\\.init_array +INIT_ARRAY +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+)")
    message(FATAL_ERROR "veknor.node has no .init_array: the add-on would never register")
endif()
set(init_array_address ${CMAKE_MATCH_1})
set(init_array_size ${CMAKE_MATCH_2})
if(NOT init_array_size STREQUAL "000008")
    message(FATAL_ERROR ".init_array of veknor.node holds 0x${init_array_size} bytes; expected one entry (8 bytes)")
endif()
if(sections MATCHES "\\.ctors|\\.preinit_array")
    message(FATAL_ERROR "veknor.node has further static constructors (.ctors or .preinit_array)")
endif()

# The entry is a relative relocation at the address of .init_array; its addend
# is the constructor's address, which the symbol table names.
run_tool(relocations ${READELF} -r -W ${SHARED_OBJECT})
string(REGEX REPLACE "^0+" "" init_array_address "${init_array_address}")
if(NOT relocations MATCHES "0*${init_array_address} +[0-9a-f]+ +R_X86_64_RELATIVE +([0-9a-f]+)")
    message(FATAL_ERROR "no relocation fills the .init_array entry at 0x${init_array_address}")
endif()
string(REGEX REPLACE "^0+" "" constructor_address "${CMAKE_MATCH_1}")
run_tool(symbols ${NM} -C ${SHARED_OBJECT})
if(NOT symbols MATCHES "0*${constructor_address} [tT] [^\n]*register_module")
    message(FATAL_ERROR "the .init_array entry (0x${constructor_address}) is not the add-on's register_module")
endif()
message(STATUS "veknor.node: one static constructor, the add-on's register_module")
