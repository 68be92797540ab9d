nv_add_test(ebml_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ebml/primitives_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ebml/value_buffer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ebml/ids_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ebml/element_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ebml/ebml_header_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ebml/ebml_writer_test.cpp
  LIBS nv_core nv_testsupport)
