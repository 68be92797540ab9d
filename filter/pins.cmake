# The output pins and the file connection.
target_sources(nv_filter PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/output_pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_pin_timing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_pin_subtitle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssa_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection.cpp)
