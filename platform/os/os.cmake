# Operating-system services (POSIX here, Win32 in the Windows build).
add_library(nv_os STATIC
  ${CMAKE_CURRENT_LIST_DIR}/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread.cpp)
nv_warnings(nv_os)
find_package(Threads REQUIRED)
target_link_libraries(nv_os PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
