# The build stamp: one string per build that changes whenever the layout of the engine's objects
# may change. mkvsplit reads the engine of a splitter it loaded from the module
# (filter/engine_access.h); that is sound only when both were compiled from the same headers by the
# same compiler with the same flags, so both compile this one value in and the filter refuses a
# caller whose value differs.
#
# The value is the SHA-256 of: the headers that define the engine's objects (ebml/, matroska/,
# engine/, mediatype/, platform/com/, platform/os/), the compiler's id and version, the target
# processor and pointer size, the build type, the compile flags of that type, the options every
# target is compiled with (sanitizers, fuzzing coverage) and the definitions. The header is
# regenerated when one of those headers changes (a new header re-runs the configuration) or when
# the configuration changes the rest.
#
# Include after every add_compile_options of the root list; targets that compile the value in
# link nv_build_stamp and include "nv_build_stamp.h" (NV_BUILD_STAMP, a string literal).
file(GLOB nv_stamp_headers CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ebml/*.h
  ${CMAKE_SOURCE_DIR}/matroska/*.h
  ${CMAKE_SOURCE_DIR}/engine/*.h
  ${CMAKE_SOURCE_DIR}/mediatype/*.h
  ${CMAKE_SOURCE_DIR}/platform/com/*.h
  ${CMAKE_SOURCE_DIR}/platform/os/*.h)
list(SORT nv_stamp_headers)

string(TOUPPER "${CMAKE_BUILD_TYPE}" nv_stamp_type)
get_directory_property(nv_stamp_options DIRECTORY ${CMAKE_SOURCE_DIR} COMPILE_OPTIONS)
get_directory_property(nv_stamp_definitions DIRECTORY ${CMAKE_SOURCE_DIR} COMPILE_DEFINITIONS)
list(JOIN nv_stamp_options " " nv_stamp_options)
list(JOIN nv_stamp_definitions " " nv_stamp_definitions)
set(nv_stamp_dir ${CMAKE_BINARY_DIR}/generated)
# What the stamp covers besides the headers' text, one item per line, then the headers (relative
# to the source tree). Rewritten only when its text changes.
set(nv_stamp_inputs
  "compiler ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}"
  "target ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR} pointer ${CMAKE_SIZEOF_VOID_P}"
  "build type ${CMAKE_BUILD_TYPE}"
  "flags ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${nv_stamp_type}}"
  "options ${nv_stamp_options}"
  "definitions ${nv_stamp_definitions}"
  "standard ${CMAKE_CXX_STANDARD}")
foreach(header IN LISTS nv_stamp_headers)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${header})
  list(APPEND nv_stamp_inputs "header ${relative}")
endforeach()
list(JOIN nv_stamp_inputs "\n" nv_stamp_text)
file(CONFIGURE OUTPUT ${nv_stamp_dir}/build_stamp_inputs.txt CONTENT "${nv_stamp_text}\n" @ONLY)

add_custom_command(
  OUTPUT ${nv_stamp_dir}/nv_build_stamp.h
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DINPUTS=${nv_stamp_dir}/build_stamp_inputs.txt
          -DOUTPUT=${nv_stamp_dir}/nv_build_stamp.h -P ${CMAKE_SOURCE_DIR}/cmake/build_stamp.cmake
  DEPENDS ${nv_stamp_headers} ${nv_stamp_dir}/build_stamp_inputs.txt ${CMAKE_SOURCE_DIR}/cmake/build_stamp.cmake
  COMMENT "Build stamp of the engine's objects"
  VERBATIM)
add_custom_target(nv_build_stamp_header DEPENDS ${nv_stamp_dir}/nv_build_stamp.h)
add_library(nv_build_stamp INTERFACE)
target_include_directories(nv_build_stamp INTERFACE ${nv_stamp_dir})
add_dependencies(nv_build_stamp nv_build_stamp_header)
