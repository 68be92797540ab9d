# mkvsplit frames, and the piece it shares with the stream tests and the benchmark: the feeder
# that hands cluster data to the engine chunk by chunk.
add_library(nv_clistream STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cluster_feeder.cpp)
nv_warnings(nv_clistream)
target_link_libraries(nv_clistream PUBLIC nv_core nv_readers)
target_sources(mkvsplit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/frames.cpp)
target_link_libraries(mkvsplit PRIVATE nv_clistream)
