# Conformance of mkvsplit against independent tools: real files written by ffmpeg and mkvmerge
# (tests/conformance/make_conformance.sh, run as the first test), then every file through
# `mkvsplit frames` and `mkvsplit play`, compared with ffprobe's packet list.
find_package(Python3 COMPONENTS Interpreter)

# Writes the files the muxers here cannot: header-stripped tracks, unknown sizes.
add_executable(conformance_write_media ${CMAKE_CURRENT_LIST_DIR}/conformance/write_media.cpp)
nv_warnings(conformance_write_media)
target_link_libraries(conformance_write_media PRIVATE nv_testsupport)

if(Python3_Interpreter_FOUND)
  set(nv_conformance_dir "${NV_CORPUS_DIR}/conformance")
  add_test(NAME conformance_media
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/conformance/make_conformance.sh ${nv_conformance_dir}
            $<TARGET_FILE:conformance_write_media>)
  set_tests_properties(conformance_media PROPERTIES
    FIXTURES_SETUP conformance_media LABELS conformance TIMEOUT 600)

  foreach(mode frames play)
    add_test(NAME conformance_${mode}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/conformance/check_conformance.py
              --mode ${mode} --media ${nv_conformance_dir} --mkvsplit $<TARGET_FILE:mkvsplit>
              --jobs 4)
    set_tests_properties(conformance_${mode} PROPERTIES
      FIXTURES_REQUIRED conformance_media LABELS conformance TIMEOUT 900
      ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endforeach()
  # Playback runs the filter's threads (reader, delivery queues): the ThreadSanitizer build runs
  # it too, so it builds what it needs.
  set_tests_properties(conformance_play PROPERTIES LABELS "conformance;threaded")
  set_property(GLOBAL APPEND PROPERTY NV_THREADED_TESTS mkvsplit conformance_write_media)

  # The checker's own rules on small made-up inputs.
  add_test(NAME conformance_checker_tests
    COMMAND ${Python3_EXECUTABLE} -m unittest -q conformance_checker_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/conformance)
  set_tests_properties(conformance_checker_tests PROPERTIES
    LABELS conformance ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
