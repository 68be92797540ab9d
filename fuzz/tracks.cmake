nv_add_fuzzer(tracks_blocks SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracks_blocks.cpp LIBS nv_core)
