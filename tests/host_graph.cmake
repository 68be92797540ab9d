# The host graph: file source -> a small pulling filter -> sink, state changes, seeks,
# back-pressure, negotiation, events; the file source's reader interface; the clock.
if(NOT TARGET nv_host)
  return()
endif()
nv_add_test(host_graph_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_graph/graph_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host_graph/pull_through.cpp
  LIBS nv_host
  LABELS threaded)
