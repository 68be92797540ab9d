# The module as a host loads it: entry points, registration, unloading, the exported symbols, and
# the diagnostic trace through a trace service of the test's own. The module is never linked in:
# the tests load it by path or through the COM runtime.
if(NOT TARGET norvane_mkv OR NOT TARGET nv_host)
  return()
endif()

set(nv_module_test_defs
  NV_MODULE_PATH="$<TARGET_FILE:norvane_mkv>"
  NV_DEFAULT_MODULE_PATH="$<TARGET_FILE:norvane_mkv>"
  NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

nv_add_test(module_entry_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/module/entry_test.cpp
          ${CMAKE_SOURCE_DIR}/cli/module_host.cpp
          ${CMAKE_SOURCE_DIR}/cli/trace_service.cpp
  LIBS nv_host nv_comrt ${CMAKE_DL_LIBS})
target_compile_definitions(module_entry_tests PRIVATE ${nv_module_test_defs})
add_dependencies(module_entry_tests norvane_mkv)

nv_add_test(module_pins_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/module/pins_test.cpp
          ${CMAKE_SOURCE_DIR}/cli/module_host.cpp
          ${CMAKE_SOURCE_DIR}/cli/module_pins.cpp
          ${CMAKE_SOURCE_DIR}/cli/trace_service.cpp
  LIBS nv_host nv_comrt nv_core ${CMAKE_DL_LIBS}
  LABELS threaded)
target_compile_definitions(module_pins_tests PRIVATE ${nv_module_test_defs})
add_dependencies(module_pins_tests norvane_mkv)

nv_add_test(module_trace_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/module/trace_test.cpp
          ${CMAKE_SOURCE_DIR}/cli/module_host.cpp
          ${CMAKE_SOURCE_DIR}/cli/trace_service.cpp
  LIBS nv_host nv_comrt ${CMAKE_DL_LIBS}
  LABELS threaded)
target_compile_definitions(module_trace_tests PRIVATE ${nv_module_test_defs})
add_dependencies(module_trace_tests norvane_mkv)

if(TARGET mkvsplit)
  nv_add_test(module_play_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/module/play_test.cpp
    LABELS threaded)
  target_compile_definitions(module_play_tests PRIVATE ${nv_module_test_defs}
    NV_MKVSPLIT_PATH="$<TARGET_FILE:mkvsplit>")
  add_dependencies(module_play_tests mkvsplit norvane_mkv)
endif()

add_test(NAME module_mingw_compile COMMAND ${CMAKE_CURRENT_LIST_DIR}/module/mingw_compile.sh)
set_tests_properties(module_mingw_compile PROPERTIES SKIP_RETURN_CODE 77)

# The real Windows module: cross-built, registered and created under Wine (normal builds only; the
# cross build does not depend on this build's sanitizers).
if(NV_SANITIZE STREQUAL "")
  add_test(NAME module_windows COMMAND ${CMAKE_CURRENT_LIST_DIR}/module/windows_module.sh
           ${CMAKE_BINARY_DIR}/windows-module)
  set_tests_properties(module_windows PROPERTIES SKIP_RETURN_CODE 77 LABELS windows TIMEOUT 900)
endif()
