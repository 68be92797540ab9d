nv_add_test(inspectors_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/inspectors/h264_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inspectors/vp8_test.cpp
  LIBS nv_core)
