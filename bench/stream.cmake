# The streaming benchmark (configure with -DNV_BENCH=ON): the engine alone against a plain read
# of the file, and mkvsplit frames against ffmpeg, on media it makes in build/bench-media.
if(NV_BENCH)
  add_executable(nv_bench_stream ${CMAKE_CURRENT_LIST_DIR}/stream_bench.cpp)
  nv_warnings(nv_bench_stream)
  target_link_libraries(nv_bench_stream PRIVATE nv_clistream nv_readers nv_core)
  target_compile_definitions(nv_bench_stream PRIVATE
    NV_BENCH_MEDIA_DIR="${CMAKE_SOURCE_DIR}/build/bench-media"
    NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    NV_MKVSPLIT="$<TARGET_FILE:mkvsplit>")
  add_dependencies(nv_bench_stream mkvsplit)
endif()
