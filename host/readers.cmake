# File- and memory-backed IAsyncReader objects: the byte streams a source hands to the splitter;
# and the one CRC-32 of the project (sinks, dumps and the frames command).
add_library(nv_readers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/file_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp)
nv_warnings(nv_readers)
target_link_libraries(nv_readers PUBLIC nv_core)
