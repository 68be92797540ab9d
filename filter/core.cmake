# The splitter filter: a static library over the engine and the filter kit. Other fragments of
# this folder add their sources to nv_filter.
add_library(nv_filter STATIC
  ${CMAKE_CURRENT_LIST_DIR}/base_splitter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkv_splitter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_fanout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pull_pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sequential_allocator.cpp)
nv_warnings(nv_filter)
target_link_libraries(nv_filter PUBLIC nv_core nv_dshow)
