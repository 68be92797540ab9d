nv_add_fuzzer(segment_scan
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/segment_scan.cpp
          ${CMAKE_SOURCE_DIR}/tests/matroska_segment/scan_harness.cpp
  LIBS nv_core)
