# mkvsplit play --video/--audio/--subtitle: track switching before the graph runs; and the track
# list that mkvsplit info reads from the splitter.
if(TARGET nv_host AND TARGET norvane_mkv)
  target_sources(mkvsplit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/play_tracks.cpp)
endif()
# Built either way: without the module host it reports that it cannot read the list.
target_sources(mkvsplit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/info_tracks.cpp)
