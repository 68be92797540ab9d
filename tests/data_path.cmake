# The data path's buffers and hand-overs: ring order of the input allocator, the delivery
# queue's latency.
nv_add_test(data_path_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_path/ring_order_test.cpp
  LIBS nv_filter)

nv_add_test(data_path_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_path/queue_latency_test.cpp
  LIBS nv_dshow
  LABELS threaded)
