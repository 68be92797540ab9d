target_sources(nv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/es_h264.cpp
  ${CMAKE_CURRENT_LIST_DIR}/es_vp8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/es_factory.cpp)
