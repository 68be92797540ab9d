target_sources(nv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/segment_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seekhead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/segment.cpp)
