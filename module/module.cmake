# The COM module: a shared library with exactly the five entry points (DllCanUnloadNow,
# DllGetClassObject, DllMain, DllRegisterServer, DllUnregisterServer). Hosts load it through the
# COM runtime; nothing links it in. Everything else in it, the filter kit's globals included
# (object and lock counts, g_hInst, the class table), stays private to the module, so that it
# never binds to a host's own copy of the kit.
add_library(norvane_mkv SHARED
  ${CMAKE_CURRENT_LIST_DIR}/create_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace.cpp)
nv_warnings(norvane_mkv)
target_link_libraries(norvane_mkv PRIVATE nv_filter nv_dshow nv_core nv_os)
set_target_properties(norvane_mkv PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
if(WIN32)
  set_target_properties(norvane_mkv PROPERTIES SUFFIX ".ax")
  target_sources(norvane_mkv PRIVATE ${CMAKE_CURRENT_LIST_DIR}/norvane_mkv.def ${CMAKE_CURRENT_LIST_DIR}/version.rc)
  # The system's COM, registry, DirectShow identifiers and timer; the compiler's run time linked in,
  # so that the .ax needs no DLL beside it.
  target_link_libraries(norvane_mkv PRIVATE strmiids uuid ole32 oleaut32 advapi32 winmm)
  target_link_options(norvane_mkv PRIVATE -static -static-libgcc -static-libstdc++)
else()
  set_target_properties(norvane_mkv PROPERTIES SUFFIX ".so" LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports.map)
  target_link_libraries(norvane_mkv PRIVATE nv_comrt)
  # The version script keeps the five entry points global and makes every other symbol local,
  # those of the static libraries too; unique (STB_GNU_UNIQUE) symbols would also keep the module
  # from ever being unloaded.
  target_link_options(norvane_mkv PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map)
  target_compile_options(norvane_mkv PRIVATE -fno-gnu-unique)
  if(NV_SANITIZE STREQUAL "")
    target_link_options(norvane_mkv PRIVATE -Wl,--no-undefined)
  endif()
endif()
