# Live and browser WebM (tests/live/make_media.sh): files with unknown sizes, without Cues or
# Duration, or with the Cues in front, made by GStreamer, ffmpeg and mkvmerge, checked like the
# conformance media by check_conformance.py (frames, play, --start, --seek-at, the stream length
# info finds from the last Cluster).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(nv_live_dir "${NV_CORPUS_DIR}/live")
  add_test(NAME live_media
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/live/make_media.sh ${nv_live_dir})
  set_tests_properties(live_media PROPERTIES
    FIXTURES_SETUP live_media LABELS conformance TIMEOUT 300)
  foreach(mode frames play)
    add_test(NAME live_${mode}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/conformance/check_conformance.py
              --mode ${mode} --media ${nv_live_dir} --mkvsplit $<TARGET_FILE:mkvsplit>
              --jobs 4 --any-lacing)
    set_tests_properties(live_${mode} PROPERTIES
      FIXTURES_REQUIRED live_media LABELS conformance TIMEOUT 600
      ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endforeach()
  set_tests_properties(live_play PROPERTIES LABELS "conformance;threaded")
endif()
