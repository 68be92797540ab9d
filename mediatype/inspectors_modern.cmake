# The frame classifiers of VP9, HEVC and AV1.
target_sources(nv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/es_vp9.cpp
  ${CMAKE_CURRENT_LIST_DIR}/es_hevc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/es_av1.cpp)
