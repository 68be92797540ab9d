# The splitter filter's core: sequential allocator, pull reader, input pin, state machine.
if(NOT TARGET nv_filter)
  return()
endif()
nv_add_test(filter_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_core/allocator_test.cpp
  LIBS nv_filter)
nv_add_test(filter_core_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_core/allocator_threads_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filter_core/pull_reader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filter_core/splitter_test.cpp
  LIBS nv_filter nv_host nv_testsupport
  LABELS threaded)
set_tests_properties(filter_core_tests filter_core_threads PROPERTIES TIMEOUT 120)
