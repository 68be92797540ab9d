# The builders of VP9, HEVC, AV1 and Opus (rows of the video and audio tables).
target_sources(nv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/video_types_modern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_opus.cpp)
