# Allocators, samples, the worker thread, the delivery queue, the class factory and the module
# helpers of platform/dshow.
nv_add_test(platform_queue_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_queue/allocator_test.cpp
  LIBS nv_dshow)

nv_add_test(platform_queue_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_queue/output_queue_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform_queue/am_thread_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform_queue/allocator_threads_test.cpp
  LIBS nv_dshow
  LABELS threaded)

# Defines a class table of its own (g_Templates), as a module does.
nv_add_test(platform_queue_module
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_queue/module_test.cpp
  LIBS nv_dshow)
