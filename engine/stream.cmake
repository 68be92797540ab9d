# Streaming: cluster reading, block dispatch and sample production; the stop bookkeeping the
# filter calls; the trace threshold.
target_sources(nv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop_tracker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace.cpp)
