target_sources(nv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tracks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cluster.cpp)
