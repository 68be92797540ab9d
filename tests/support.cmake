# The test EBML writer and the minimal Matroska file builder: fixtures built in code.
add_library(nv_testsupport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/ebml_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/matroska_file.cpp)
nv_warnings(nv_testsupport)
target_include_directories(nv_testsupport PUBLIC ${CMAKE_SOURCE_DIR})
