# The Windows leg: the module built with mingw-w64 as a real .ax, registered with regsvr32 and
# played in Wine's own filter graph by windows/graph_test.exe; its dumps must equal those of
# mkvsplit play --packets here. Skipped (exit 77) when wine or mingw-w64 is not installed. The
# sanitizer builds leave it out: the Windows side has no sanitizer and the Linux side is the one
# the normal build runs.
if(NV_SANITIZE STREQUAL "" AND TARGET mkvsplit AND TARGET norvane_mkv)
  add_test(NAME windows_wine_graph
           COMMAND ${CMAKE_SOURCE_DIR}/windows/check.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/windows-leg
                   $<TARGET_FILE:mkvsplit> ${NV_CORPUS_DIR})
  set_tests_properties(windows_wine_graph PROPERTIES
    LABELS windows
    SKIP_RETURN_CODE 77
    TIMEOUT 600
    # The Windows build inside it compiles four files at a time.
    PROCESSORS 4
    ENVIRONMENT "NV_WINDOWS_JOBS=4")
endif()
