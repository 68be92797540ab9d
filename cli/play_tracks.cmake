# mkvsplit play --video/--audio/--subtitle: track switching before the graph runs; and the track
# list that mkvsplit info reads from the splitter.
if(TARGET nv_host AND TARGET norvane_mkv)
  target_sources(mkvsplit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/play_tracks.cpp)
endif()
