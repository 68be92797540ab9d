nv_add_test(inspectors_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/inspectors/h264_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inspectors/vp8_test.cpp
  LIBS nv_core)

# Real streams made by ffmpeg at test time (tests/inspectors/make_media.sh).
nv_add_test(inspectors_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inspectors/real_streams_test.cpp
  LIBS nv_core)
