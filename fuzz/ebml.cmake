nv_add_fuzzer(ebml_primitives SOURCES ${CMAKE_CURRENT_LIST_DIR}/ebml_primitives.cpp LIBS nv_core)
