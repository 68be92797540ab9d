nv_add_fuzzer(inspectors SOURCES ${CMAKE_CURRENT_LIST_DIR}/inspectors.cpp LIBS nv_core)
