# Streaming: ParseData, the processors, the discontinuity step and the stop bookkeeping on
# fixtures; real files against ffprobe, chunk boundaries, damage and the stop time.
nv_add_test(engine_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_stream/parse_data_test.cpp
  LIBS nv_testsupport nv_readers nv_core)
