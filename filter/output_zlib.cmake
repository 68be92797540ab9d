# The output pin's inflating copy of zlib-compressed frames.
target_sources(nv_filter PRIVATE ${CMAKE_CURRENT_LIST_DIR}/output_zlib.cpp)
