nv_add_fuzzer(sequential_allocator SOURCES ${CMAKE_CURRENT_LIST_DIR}/sequential_allocator.cpp LIBS nv_filter)
