# Streaming: ParseData, the processors, the discontinuity step and the stop bookkeeping on
# fixtures; real files against ffprobe, chunk boundaries, damage and the stop time.
nv_add_test(engine_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_stream/parse_data_test.cpp
  LIBS nv_testsupport nv_readers nv_core)
nv_add_test(engine_stream_corpus_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_stream/corpus_stream_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_open/oracle.cpp
  LIBS nv_clistream nv_testsupport nv_readers nv_core)
# The frames command is run as a whole process.
add_dependencies(engine_stream_corpus_tests mkvsplit)
