# The filter kit: base classes a filter and its pins derive from (static library, linked into the
# module as the kit is on Windows). Other fragments of this folder add their sources to nv_dshow.
add_library(nv_dshow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/combase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/enumerators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mtype.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pin.cpp)
nv_warnings(nv_dshow)
target_link_libraries(nv_dshow PUBLIC nv_core nv_os)
if(TARGET nv_comrt)
  # Task memory and object creation come from the process's one COM runtime.
  target_link_libraries(nv_dshow PUBLIC nv_comrt)
endif()
