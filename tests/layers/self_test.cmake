# The layer check on small trees of its own, so that a check that lets everything pass cannot go
# unnoticed: a tree that keeps the order passes; an upward include, a sibling include and a
# folder without a place fail, each named by file and line.
#
#   cmake -DCHECK=<layer_check> -DORDER=<layers.txt> -DWORK=<scratch dir> -P self_test.cmake
foreach(var CHECK ORDER WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "self_test.cmake needs -D${var}=...")
  endif()
endforeach()

function(write_tree name)
  file(REMOVE_RECURSE ${WORK}/${name})
  foreach(entry ${ARGN})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 path)
    list(GET parts 1 text)
    string(REPLACE "|" "\n" text "${text}")
    file(WRITE ${WORK}/${name}/${path} "${text}\n")
  endforeach()
endfunction()

# Runs the check on tree name; expect: 0 or 1 (the exit status); every further argument must
# appear in the output.
function(expect name expect)
  execute_process(COMMAND ${CHECK} ${WORK}/${name} ${ORDER}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL expect)
    message(FATAL_ERROR "tree ${name}: exit status ${status}, expected ${expect}\n${out}${err}")
  endif()
  foreach(text ${ARGN})
    string(FIND "${out}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "tree ${name}: output lacks \"${text}\"\n${out}${err}")
    endif()
  endforeach()
  message(STATUS "tree ${name}: ${out}")
endfunction()

# Downward includes, includes within a layer, a header beside the file and a system header.
write_tree(good
  "ebml/a.h=#pragma once|#include <cstdint>"
  "matroska/b.h=#pragma once|#include \"ebml/a.h\""
  "engine/c.cpp=#include \"engine/c.h\"|#include \"matroska/b.h\"|#include \"local.h\""
  "engine/c.h=#pragma once"
  "platform/dshow/d.h=#include \"platform/os/e.h\""
  "platform/os/e.h=#include \"platform/com/f.h\""
  "platform/com/f.h=#pragma once"
  "build/CMakeCache.txt=x"
  "build/g.cpp=#include \"cli/h.h\""
  "out/CMakeFiles/id.c=#include \"ebml/a.h\"")
expect(good 0 "keep the order")

write_tree(upward
  "ebml/a.h=#pragma once"
  "matroska/b.cpp=#include \"ebml/a.h\"|  #  include \"engine/c.h\""
  "engine/c.h=#pragma once"
  "platform/os/e.h=#include \"platform/dshow/d.h\""
  "platform/dshow/d.h=#pragma once")
expect(upward 1 "matroska/b.cpp:2: includes engine/c.h: layer engine is above matroska"
       "platform/os/e.h:1: includes platform/dshow/d.h")

write_tree(sibling
  "filter/a.cpp=#pragma once||#include \"host/b.h\""
  "host/b.h=#pragma once"
  "platform/comrt/c.cpp=#include \"platform/os/d.h\""
  "platform/os/d.h=#pragma once")
expect(sibling 1 "filter/a.cpp:3: includes host/b.h: layers host and filter are siblings"
       "platform/comrt/c.cpp:1: includes platform/os/d.h")

write_tree(unplaced
  "gadgets/a.cpp=#include \"ebml/b.h\""
  "ebml/b.h=#include \"gadgets/c.h\""
  "gadgets/c.h=#pragma once")
expect(unplaced 1 "gadgets/a.cpp: its folder has no place"
       "ebml/b.h:1: includes gadgets/c.h, whose folder has no place")
