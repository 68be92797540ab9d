# The COM runtime: registry store, class objects, module loading through registration, the filter
# mapper. A small test module (a shared library with the module entry points) is loaded by path.
if(NOT TARGET nv_comrt)
  return()
endif()

add_library(nv_test_com_module SHARED ${CMAKE_CURRENT_LIST_DIR}/platform_comrt/test_module.cpp)
nv_warnings(nv_test_com_module)
# Unique symbols (inline variables such as the GUID constants) would make the module impossible
# to unload; the tests check that it unloads.
target_compile_options(nv_test_com_module PRIVATE -fno-gnu-unique)
target_link_libraries(nv_test_com_module PRIVATE nv_comrt)

set(nv_comrt_test_defs
  NV_TEST_MODULE_PATH="$<TARGET_FILE:nv_test_com_module>"
  NV_COMRT_PATH="$<TARGET_FILE:nv_comrt>")

nv_add_test(platform_comrt_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_comrt/registry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform_comrt/runtime_test.cpp
  LIBS nv_comrt ${CMAKE_DL_LIBS})
target_compile_definitions(platform_comrt_tests PRIVATE ${nv_comrt_test_defs})
add_dependencies(platform_comrt_tests nv_test_com_module)

nv_add_test(platform_comrt_threads_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_comrt/threads_test.cpp
  LIBS nv_comrt ${CMAKE_DL_LIBS}
  LABELS threaded)
target_compile_definitions(platform_comrt_threads_tests PRIVATE ${nv_comrt_test_defs})
add_dependencies(platform_comrt_threads_tests nv_test_com_module)
