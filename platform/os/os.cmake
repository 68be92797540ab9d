# Operating-system services (POSIX here, Win32 in the Windows build).
add_library(nv_os STATIC
  ${CMAKE_CURRENT_LIST_DIR}/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread.cpp)
nv_warnings(nv_os)
find_package(Threads REQUIRED)
# The trace call and the recursive lock are used by the heart as well: the trace's one source
# file needs nothing beyond the standard library and builds into nv_core, as the COM basics do.
target_sources(nv_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/trace.cpp)
target_link_libraries(nv_os PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
