# Conformance on the newer codecs and compressed tracks (tests/conformance/make_codecs.sh):
# VP9, HEVC, AV1 and Opus, zlib-compressed tracks and WebVTT, through `mkvsplit frames` and
# `mkvsplit play` against ffprobe's packets, seeks included.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(nv_codecs_dir "${NV_CORPUS_DIR}/codecs")
  add_test(NAME codecs_media
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/conformance/make_codecs.sh ${nv_codecs_dir})
  set_tests_properties(codecs_media PROPERTIES
    FIXTURES_SETUP codecs_media LABELS conformance TIMEOUT 600)
  foreach(mode frames play)
    add_test(NAME codecs_${mode}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/conformance/check_conformance.py
              --mode ${mode} --media ${nv_codecs_dir} --mkvsplit $<TARGET_FILE:mkvsplit>
              --jobs 4 --any-lacing)
    set_tests_properties(codecs_${mode} PROPERTIES
      FIXTURES_REQUIRED codecs_media LABELS conformance TIMEOUT 900
      ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endforeach()
  set_tests_properties(codecs_play PROPERTIES LABELS "conformance;threaded")
  add_test(NAME codecs_types
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/conformance/check_codec_types.py
            --media ${nv_codecs_dir} --mkvsplit $<TARGET_FILE:mkvsplit>)
  set_tests_properties(codecs_types PROPERTIES
    FIXTURES_REQUIRED codecs_media LABELS conformance ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
