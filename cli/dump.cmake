# mkvsplit play --dump DIR: each pin's media type and samples as files.
if(TARGET nv_host AND TARGET norvane_mkv)
  target_sources(mkvsplit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dump.cpp)
endif()
