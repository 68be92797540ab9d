# Seeking: the seek to a time by the Cues or by a backward scan, and position to time.
target_sources(nv_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/seek.cpp)
