# Proof at the decoder: decode-check decodes the dumps of mkvsplit play --dump with the
# distribution's libavcodec, and the test compares its frames with a decode of the same files
# through libavformat's own demuxer (tests/decode/check_decode.py, media by make_media.sh).
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(NV_LIBAV IMPORTED_TARGET libavcodec libavformat libavutil)
endif()
find_package(Python3 COMPONENTS Interpreter)

if(NV_LIBAV_FOUND AND Python3_Interpreter_FOUND AND TARGET mkvsplit)
  add_executable(decode-check ${CMAKE_CURRENT_LIST_DIR}/decode_check.cpp)
  nv_warnings(decode-check)
  target_link_libraries(decode-check PRIVATE PkgConfig::NV_LIBAV)

  set(nv_decode_dir "${NV_CORPUS_DIR}/decode")
  add_test(NAME decode_media COMMAND ${CMAKE_CURRENT_LIST_DIR}/make_media.sh ${nv_decode_dir}
          $<TARGET_FILE:conformance_write_media>)
  set_tests_properties(decode_media PROPERTIES FIXTURES_SETUP decode_media LABELS "decode;threaded" TIMEOUT 600)
  add_test(NAME decode_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_decode.py --media ${nv_decode_dir}
            --mkvsplit $<TARGET_FILE:mkvsplit> --decode-check $<TARGET_FILE:decode-check>
            --work ${CMAKE_CURRENT_BINARY_DIR}/decode-work --jobs 2)
  set_tests_properties(decode_check PROPERTIES
    FIXTURES_REQUIRED decode_media LABELS "decode;threaded" TIMEOUT 600 SKIP_RETURN_CODE 77
    ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  # Playback with --dump runs the filter's threads and the dump writers on them: the
  # ThreadSanitizer build runs it too.
  set_property(GLOBAL APPEND PROPERTY NV_THREADED_TESTS mkvsplit decode-check conformance_write_media)
else()
  # Without the decoder libraries at configure time the test says so and counts as skipped.
  add_test(NAME decode_check COMMAND sh -c "echo 'decode_check: libavcodec, libavformat and libavutil (pkg-config) or Python 3 not found at configure time'; exit 77")
  set_tests_properties(decode_check PROPERTIES SKIP_RETURN_CODE 77 LABELS decode)
endif()
