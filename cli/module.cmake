# mkvsplit play | register | unregister | filters: the commands that load the splitter module
# through the COM runtime. The module built beside mkvsplit is the default (--module overrides
# it); mkvsplit never links it in.
if(TARGET nv_host AND TARGET norvane_mkv)
  target_sources(mkvsplit PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/module_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module_pins.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pin_track.cpp
    ${CMAKE_CURRENT_LIST_DIR}/play.cpp
    ${CMAKE_CURRENT_LIST_DIR}/play_args.cpp
    ${CMAKE_CURRENT_LIST_DIR}/play_report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/register.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace_service.cpp)
  target_link_libraries(mkvsplit PRIVATE nv_host nv_comrt ${CMAKE_DL_LIBS})
  target_compile_definitions(mkvsplit PRIVATE NV_DEFAULT_MODULE_PATH="$<TARGET_FILE:norvane_mkv>")
  add_dependencies(mkvsplit norvane_mkv)
endif()
