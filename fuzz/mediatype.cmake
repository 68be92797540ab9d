nv_add_fuzzer(mediatype SOURCES ${CMAKE_CURRENT_LIST_DIR}/mediatype.cpp LIBS nv_readers nv_core)
