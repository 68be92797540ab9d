# IMediaSeeking on the output pins; the filter's locked access and seek sequence.
target_sources(nv_filter PRIVATE ${CMAKE_CURRENT_LIST_DIR}/seeking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/splitter_access.cpp)
