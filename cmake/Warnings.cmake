# Our own code builds with -Wall -Wextra; with NV_WERROR every warning is an error.
#
# GCC 12 at -O3 reports -Wrestrict inside std::string's inlined copies where no overlap can occur
# (a known false positive of its library headers), so in optimised builds that one warning stays
# a warning.
function(nv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(NV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-error=restrict>)
    endif()
  endif()
endfunction()
