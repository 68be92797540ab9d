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

set_target_properties(mkvsplit PROPERTIES INSTALL_RPATH "$ORIGIN/${nv_bin_to_lib}")
set_target_properties(norvane_mkv PROPERTIES INSTALL_RPATH "$ORIGIN/..")
target_compile_definitions(mkvsplit PRIVATE NV_INSTALLED_MODULE_PATH="${nv_bin_to_module}")

install(TARGETS mkvsplit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS nv_comrt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS norvane_mkv LIBRARY DESTINATION ${NV_INSTALL_MODULE_DIR})
