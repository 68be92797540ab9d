nv_add_fuzzer(open SOURCES ${CMAKE_CURRENT_LIST_DIR}/open.cpp LIBS nv_readers nv_core)
