nv_add_test(com_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/com/hresult_test.cpp LIBS nv_core)
