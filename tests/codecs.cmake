# The newer codecs: their media types, frame classifiers and zlib content compression.
find_package(ZLIB REQUIRED)
nv_add_test(codecs_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/codecs/types_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codecs/inspectors_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codecs/zlib_test.cpp
  LIBS nv_testsupport nv_core ZLIB::ZLIB)

# The output pin's inflating copy, through a pin connected to a recording sink.
nv_add_test(codecs_pin_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs/zlib_pin_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filter_pins/pin_rig.cpp
  LIBS nv_filter nv_host nv_testsupport ZLIB::ZLIB
  LABELS threaded)

# The classifiers on real streams (made by tests/conformance/make_codecs.sh).
nv_add_test(codecs_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs/real_streams_test.cpp
  LIBS nv_core)
