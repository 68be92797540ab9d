nv_add_test(matroska_tracks_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/matroska_tracks/codec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/matroska_tracks/tracks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/matroska_tracks/cluster_test.cpp
  LIBS nv_testsupport nv_core)
