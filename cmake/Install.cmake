# What `cmake --install` puts in place, so that the installed mkvsplit runs from the prefix:
#
#   PREFIX/bin/mkvsplit                      the command
#   PREFIX/<libdir>/libnv_comrt.so           the COM runtime library it and the module link against
#   PREFIX/<libdir>/norvane/norvane_mkv.so   the splitter module mkvsplit loads by default
#
# The run paths are relative to each file ($ORIGIN), so the prefix can be moved; mkvsplit looks
# for the module at the same relative place before it falls back to the module of its build tree.
include(GNUInstallDirs)
set(NV_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/norvane)
file(RELATIVE_PATH nv_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH nv_bin_to_module /${CMAKE_INSTALL_BINDIR} /${NV_INSTALL_MODULE_DIR}/norvane_mkv.so)

# Run paths relative to each file. The build tree's run paths that CMake rewrites at install time
# end in ':' (room for the rewrite), an empty entry that the loader reads as the current
# directory: mkvsplit run from a folder would look there first for every library it loads (libc
# included). So the build tree's files get run paths of their own that are relative to the file,
# and the installation writes the installed entry in their place. A shorter run path is written
# in place; a longer one does not fit. The build tree's entry is therefore padded to at least the
# installed entry's length with "/." steps (the same folder), rather than keeping the installed
# entry beside it: that folder does not exist in the build tree, and the loader would probe it
# (a dozen failed opens and stats) for every library mkvsplit loads, at every start.
get_target_property(nv_comrt_dir nv_comrt BINARY_DIR)
get_target_property(nv_cli_dir mkvsplit BINARY_DIR)
get_target_property(nv_module_dir norvane_mkv BINARY_DIR)
file(RELATIVE_PATH nv_cli_to_comrt ${nv_cli_dir} ${nv_comrt_dir})
file(RELATIVE_PATH nv_module_to_comrt ${nv_module_dir} ${nv_comrt_dir})
set(nv_cli_rpath "$ORIGIN/${nv_bin_to_lib}")
set(nv_module_rpath "$ORIGIN/..")
# nv_padded_rpath(OUT ENTRY MIN_LENGTH): ENTRY, followed by "/." until it is MIN_LENGTH long.
function(nv_padded_rpath out entry min_length)
  string(LENGTH "${entry}" length)
  while(length LESS min_length)
    string(APPEND entry "/.")
    math(EXPR length "${length} + 2")
  endwhile()
  set(${out} "${entry}" PARENT_SCOPE)
endfunction()
string(LENGTH "${nv_cli_rpath}" nv_length)
nv_padded_rpath(nv_cli_build_rpath "$ORIGIN/${nv_cli_to_comrt}" ${nv_length})
string(LENGTH "${nv_module_rpath}" nv_length)
nv_padded_rpath(nv_module_build_rpath "$ORIGIN/${nv_module_to_comrt}" ${nv_length})
set_target_properties(mkvsplit PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${nv_cli_build_rpath}")
set_target_properties(norvane_mkv PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${nv_module_build_rpath}")
target_compile_definitions(mkvsplit PRIVATE NV_INSTALLED_MODULE_PATH="${nv_bin_to_module}")

install(TARGETS mkvsplit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS nv_comrt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS norvane_mkv LIBRARY DESTINATION ${NV_INSTALL_MODULE_DIR})

# nv_installed_rpath(FILE BUILD_RPATH INSTALLED_RPATH): the installed FILE's run path cut down.
function(nv_installed_rpath file build installed)
  install(CODE "file(RPATH_CHANGE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\"
                     OLD_RPATH \"${build}\" NEW_RPATH \"${installed}\")")
endfunction()
nv_installed_rpath(${CMAKE_INSTALL_BINDIR}/mkvsplit "${nv_cli_build_rpath}" "${nv_cli_rpath}")
nv_installed_rpath(${NV_INSTALL_MODULE_DIR}/norvane_mkv.so "${nv_module_build_rpath}" "${nv_module_rpath}")
