# Stand-ins for the file connection steps while filter/connection.cpp is not in the tree.
if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/connection.cpp)
  target_sources(nv_filter PRIVATE ${CMAKE_CURRENT_LIST_DIR}/connection_stubs.cpp)
endif()
