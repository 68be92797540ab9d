# The data path's buffers and hand-overs: ring order of the input allocator.
nv_add_test(data_path_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_path/ring_order_test.cpp
  LIBS nv_filter)
