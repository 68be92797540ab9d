# Allocators, samples, the worker thread, the delivery queue, the class factory and the module's
# entry and registration helpers, added to the base-class library nv_dshow.
#
# For the mingw compile check: queue_sources.txt beside this file lists these .cpp files (paths
# relative to the repository root, one per line) for tests/platform_core/mingw_compile.sh.
set(nv_dshow_queue_sources
  ${CMAKE_CURRENT_LIST_DIR}/allocator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/am_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/class_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dll_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dll_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_sample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_queue.cpp)

if(TARGET nv_dshow)
  target_sources(nv_dshow PRIVATE ${nv_dshow_queue_sources})
else()
  # Until the base-class library exists these pieces build on their own.
  add_library(nv_dshow STATIC ${nv_dshow_queue_sources})
  nv_warnings(nv_dshow)
  target_link_libraries(nv_dshow PUBLIC nv_core nv_os)
endif()
# The registration helpers write the registry and reach the filter mapper through the COM
# runtime (on Windows: ole32 and advapi32).
if(TARGET nv_comrt)
  target_link_libraries(nv_dshow PUBLIC nv_comrt)
endif()
