# Seeking: fixtures built in code (targets, Cues that lead nowhere, the frame classifier,
# RealAudio, damaged sizes, cluster location, position to time) and real files with and without
# Cues against ffprobe's keyframes.
nv_add_test(engine_seek_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_seek/seek_test.cpp
  LIBS nv_testsupport nv_readers nv_core)
nv_add_test(engine_seek_corpus_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_seek/seek_corpus_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_open/oracle.cpp
  LIBS nv_testsupport nv_readers nv_core)
