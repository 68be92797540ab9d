nv_add_fuzzer(stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream.cpp LIBS nv_readers nv_core)
