# The COM runtime: one shared library that the host and every module it loads link against (on
# Windows the system's COM library takes its place).
if(NOT WIN32)
  add_library(nv_comrt SHARED
    ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filter_mapper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text.cpp)
  nv_warnings(nv_comrt)
  target_link_libraries(nv_comrt PRIVATE ${CMAKE_DL_LIBS})
endif()
