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

# One run path for the build tree and the installed files, each entry relative to the file: the
# build tree's run paths that CMake rewrites at install time end in ':' (room for the rewrite), an
# empty entry that the loader reads as the current directory, so mkvsplit run from a folder would
# look there first for every library it loads (libc included).
get_target_property(nv_comrt_dir nv_comrt BINARY_DIR)
get_target_property(nv_cli_dir mkvsplit BINARY_DIR)
get_target_property(nv_module_dir norvane_mkv BINARY_DIR)
file(RELATIVE_PATH nv_cli_to_comrt ${nv_cli_dir} ${nv_comrt_dir})
file(RELATIVE_PATH nv_module_to_comrt ${nv_module_dir} ${nv_comrt_dir})
set_target_properties(mkvsplit PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                      INSTALL_RPATH "$ORIGIN/${nv_bin_to_lib};$ORIGIN/${nv_cli_to_comrt}")
set_target_properties(norvane_mkv PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                      INSTALL_RPATH "$ORIGIN/..;$ORIGIN/${nv_module_to_comrt}")
target_compile_definitions(mkvsplit PRIVATE NV_INSTALLED_MODULE_PATH="${nv_bin_to_module}")

install(TARGETS mkvsplit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS nv_comrt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS norvane_mkv LIBRARY DESTINATION ${NV_INSTALL_MODULE_DIR})
