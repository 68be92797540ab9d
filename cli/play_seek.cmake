# mkvsplit play --seek-at: seeks while the graph runs.
if(TARGET nv_host AND TARGET norvane_mkv)
  target_sources(mkvsplit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/play_seek.cpp)
endif()
