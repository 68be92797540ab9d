# The control interfaces: feature codes, track information, the track list, track switching.
# The fragments are read in name order and nv_filter is made by a later one, so the sources join
# it once the folder has been read.
cmake_language(DEFER CALL target_sources nv_filter PRIVATE ${CMAKE_CURRENT_LIST_DIR}/controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_info.cpp)
