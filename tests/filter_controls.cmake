# The control interfaces: feature codes, track information, the track list, track switching,
# position to time, the video queries and the subtitle callback; on files built in code and on a
# multi-track file from mkvmerge (tests/filter_controls/make_media.sh, made at test time).
if(NOT TARGET nv_filter OR NOT TARGET nv_host)
  return()
endif()
nv_add_test(filter_controls_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_pins/graph_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filter_controls/controls_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filter_controls/switch_media_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_open/oracle.cpp
  LIBS nv_filter nv_host nv_testsupport
  LABELS threaded)

# mkvsplit play --video/--audio/--subtitle and the track list of mkvsplit info, run as a user
# runs them.
if(TARGET mkvsplit)
  nv_add_test(filter_controls_cli_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_controls/cli_tracks_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/engine_open/oracle.cpp
    LIBS nv_core)
  target_compile_definitions(filter_controls_cli_tests PRIVATE NV_MKVSPLIT="$<TARGET_FILE:mkvsplit>")
  add_dependencies(filter_controls_cli_tests mkvsplit)
endif()
