# The COM module: a shared library with exactly the five entry points (DllCanUnloadNow,
# DllGetClassObject, DllMain, DllRegisterServer, DllUnregisterServer). Hosts load it through the
# COM runtime; nothing links it in. Everything else in it, the filter kit's globals included
# (object and lock counts, g_hInst, the class table), stays private to the module, so that it
# never binds to a host's own copy of the kit.
add_library(norvane_mkv SHARED
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace.cpp)
nv_warnings(norvane_mkv)
# The filter library joins once its concrete filter builds; until then the class table's creation
# function is a stand-in that creates nothing.
set(nv_module_has_filter FALSE)
if(TARGET nv_filter)
  get_target_property(nv_filter_sources nv_filter SOURCES)
  if(nv_filter_sources MATCHES "mkv_splitter\\.cpp")
    set(nv_module_has_filter TRUE)
  endif()
endif()
if(nv_module_has_filter)
  target_sources(norvane_mkv PRIVATE ${CMAKE_CURRENT_LIST_DIR}/create_filter.cpp)
  target_link_libraries(norvane_mkv PRIVATE nv_filter)
else()
  target_sources(norvane_mkv PRIVATE ${CMAKE_CURRENT_LIST_DIR}/create_placeholder.cpp)
endif()
set_property(TARGET norvane_mkv PROPERTY NV_HAS_FILTER ${nv_module_has_filter})
target_link_libraries(norvane_mkv PRIVATE nv_dshow nv_core nv_os)
set_target_properties(norvane_mkv PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
if(WIN32)
  set_target_properties(norvane_mkv PROPERTIES SUFFIX ".ax")
  target_sources(norvane_mkv PRIVATE ${CMAKE_CURRENT_LIST_DIR}/norvane_mkv.def ${CMAKE_CURRENT_LIST_DIR}/version.rc)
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
