# The engine's byte source and file open.
target_sources(nv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/byte_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/element_parser.cpp)
