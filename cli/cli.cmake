# mkvsplit. Each command is a source file of its own that registers itself (cli/commands.h);
# a command added later joins with target_sources(mkvsplit PRIVATE ...) in a fragment of its own.
add_executable(mkvsplit
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json.cpp)
nv_warnings(mkvsplit)
target_link_libraries(mkvsplit PRIVATE nv_readers nv_core)
