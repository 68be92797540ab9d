# The layer check: every #include "dir/..." of the source tree points at the file's own layer or
# a lower one, in the order written once in layers/layers.txt. Built from the standard library
# only; the self test runs it on small trees with known violations.
add_executable(layer_check ${CMAKE_CURRENT_LIST_DIR}/layers/layer_check.cpp)
nv_warnings(layer_check)
add_test(NAME layer_order
         COMMAND layer_check ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/layers/layers.txt)
add_test(NAME layer_check_self_test
         COMMAND ${CMAKE_COMMAND} -DCHECK=$<TARGET_FILE:layer_check>
                 -DORDER=${CMAKE_CURRENT_LIST_DIR}/layers/layers.txt
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layer_check_trees
                 -P ${CMAKE_CURRENT_LIST_DIR}/layers/self_test.cmake)
