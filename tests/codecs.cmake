# The newer codecs: their media types, frame classifiers and zlib content compression.
find_package(ZLIB REQUIRED)
nv_add_test(codecs_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/codecs/types_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codecs/inspectors_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codecs/zlib_test.cpp
  LIBS nv_testsupport nv_core ZLIB::ZLIB)
