# IMediaSeeking on the output pins and the filter's seek.
target_sources(nv_filter PRIVATE ${CMAKE_CURRENT_LIST_DIR}/seeking.cpp)
