# Seeking on the output pins in the host's playback graph: the interface's answers, seeks while
# running against ffprobe's packets, the seeking owner, stop positions, rate, mkvsplit play
# --seek-at, and a storm of seeks while playing.
if(NOT TARGET nv_filter OR NOT TARGET nv_host)
  return()
endif()
add_library(nv_seekrig STATIC
  ${CMAKE_CURRENT_LIST_DIR}/filter_seeking/seek_rig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_open/oracle.cpp)
nv_warnings(nv_seekrig)
target_include_directories(nv_seekrig PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(nv_seekrig PUBLIC nv_filter nv_host GTest::gtest)
nv_add_test(filter_seeking_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_seeking/seeking_test.cpp
  LIBS nv_seekrig
  LABELS threaded)
set_tests_properties(filter_seeking_tests PROPERTIES TIMEOUT 300)
if(TARGET mkvsplit)
  add_dependencies(filter_seeking_tests mkvsplit)
endif()
