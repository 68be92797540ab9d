# The COM declarations, the operating-system layer and the filter kit's base classes.
nv_add_test(platform_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_core/abi_check.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform_core/unknown_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform_core/mediatype_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform_core/list_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform_core/pins_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform_core/enumerators_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform_core/text_test.cpp
  LIBS nv_dshow)

nv_add_test(platform_os_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_core/os_test.cpp
  LIBS nv_os
  LABELS threaded)

# The Windows side of platform/os and platform/dshow, compiled with mingw-w64 (skipped without it).
add_test(NAME platform_mingw_compile COMMAND ${CMAKE_CURRENT_LIST_DIR}/platform_core/mingw_compile.sh)
set_tests_properties(platform_mingw_compile PROPERTIES SKIP_RETURN_CODE 77)
