nv_add_test(engine_byte_source_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_open/byte_source_test.cpp
  LIBS nv_readers nv_core
  LABELS threaded)
nv_add_test(engine_open_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_open/open_test.cpp
  LIBS nv_testsupport nv_readers nv_core)
nv_add_test(engine_open_corpus_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_open/corpus_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_open/oracle.cpp
  LIBS nv_testsupport nv_readers nv_core)
nv_add_test(engine_open_cli_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_open/cli_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_open/oracle.cpp
  LIBS nv_core)
if(TARGET mkvsplit)
  add_dependencies(engine_open_cli_tests mkvsplit)
endif()
