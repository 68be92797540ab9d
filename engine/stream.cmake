# Streaming: cluster reading, block dispatch and sample production; the stop bookkeeping the
# filter calls.
target_sources(nv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop_tracker.cpp)
