target_sources(nv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/media_type.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/subtitle_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hand_to_pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/describe.cpp)
