# The host: graph, clock, async file source and sink filters (static library nv_host).
if(TARGET nv_comrt AND TARGET nv_dshow)
  add_library(nv_host STATIC
    ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graph.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graph_seeking.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_classes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playback_graph.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sink.cpp)
  nv_warnings(nv_host)
  target_link_libraries(nv_host PUBLIC nv_dshow nv_readers nv_comrt nv_os)
endif()
