nv_add_test(mediatype_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mediatype/video_types_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mediatype/audio_types_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mediatype/subtitle_types_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mediatype/hand_to_pin_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mediatype/describe_test.cpp
  LIBS nv_core)

# Real files made by ffmpeg and mkvmerge at test time (tests/mediatype/make_media.sh).
nv_add_test(mediatype_file_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mediatype/real_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_open/oracle.cpp
  LIBS nv_readers nv_core)
