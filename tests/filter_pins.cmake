# The output pins and the file connection: delivery timing and flags, subtitles, codec headers,
# NewSegment, the default track choice, pin creation, and whole files played through the host
# graph compared with the engine alone.
if(NOT TARGET nv_filter OR NOT TARGET nv_host)
  return()
endif()
nv_add_test(filter_pins_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_pins/pin_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filter_pins/delivery_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filter_pins/graph_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filter_pins/selection_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filter_pins/subtitle_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filter_pins/ssa_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/filter_pins/playback_test.cpp
  LIBS nv_filter nv_host nv_testsupport
  LABELS threaded)
# The whole-file comparison runs the engine alone through the command line (built with the rest
# of the tree; the test names it when it is missing).
if(TARGET mkvsplit)
  target_compile_definitions(filter_pins_tests PRIVATE NV_MKVSPLIT="$<TARGET_FILE:mkvsplit>")
else()
  target_compile_definitions(filter_pins_tests PRIVATE NV_MKVSPLIT="mkvsplit")
endif()

# Not a test: plays a file into sinks that only count, for whole-process CPU and memory figures.
add_executable(filter_pins_play_bench ${CMAKE_CURRENT_LIST_DIR}/filter_pins/play_bench.cpp)
nv_warnings(filter_pins_play_bench)
target_link_libraries(filter_pins_play_bench PRIVATE nv_filter nv_host)
