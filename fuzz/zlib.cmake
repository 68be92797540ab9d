# zlib content compression on damaged streams (matroska/content_zlib.h).
find_package(ZLIB QUIET)
if(ZLIB_FOUND)
  nv_add_fuzzer(zlib SOURCES ${CMAKE_CURRENT_LIST_DIR}/zlib.cpp LIBS nv_core ZLIB::ZLIB)
endif()
