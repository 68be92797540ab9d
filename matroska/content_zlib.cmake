# zlib content compression. The system zlib is used where the toolchain has one; without it
# (the Windows cross build has none) zlib-compressed tracks stay unsupported.
find_package(ZLIB QUIET)
target_sources(nv_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/content_zlib.cpp)
if(ZLIB_FOUND)
  target_link_libraries(nv_core PUBLIC ZLIB::ZLIB)
  target_compile_definitions(nv_core PRIVATE NV_HAVE_ZLIB=1)
endif()
