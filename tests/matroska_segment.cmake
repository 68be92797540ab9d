nv_add_test(matroska_segment_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/matroska_segment/scan_harness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/matroska_segment/segment_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/matroska_segment/segment_scan_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/matroska_segment/segment_queries_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/matroska_segment/info_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/matroska_segment/cues_test.cpp
  LIBS nv_testsupport nv_core nv_filter)
