# The data path's buffers and hand-overs: ring order of the input allocator, the delivery
# queue's latency, an output pin whose allocator runs short.
nv_add_test(data_path_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_path/ring_order_test.cpp
  LIBS nv_filter)

nv_add_test(data_path_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_path/queue_latency_test.cpp
  LIBS nv_dshow
  LABELS threaded)

if(TARGET nv_filter AND TARGET nv_host)
  nv_add_test(data_path_pin_threads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_path/pin_queue_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/filter_pins/pin_rig.cpp
    LIBS nv_filter nv_host nv_testsupport
    LABELS threaded)
endif()
