# How the shared libraries are linked, with what each setting was measured to buy at start-up
# (mkvsplit info on a 1080p file: the dynamic loader's start-up is most of its user time, nearly
# all of it the C++ library relocating itself, which no setting of ours changes).
#
# Kept:
# - nv_hidden_by_default: a library exports only what its headers mark for export. For
#   libnv_comrt that is the runtime's API (NV_COMRT_API, NvListRegisteredFilters); before, it
#   also exported some seventy internal functions and standard-library instantiations, so its
#   calls to its own functions went through the procedure linkage table and were each bound by
#   a symbol lookup at run time (104 bindings to or from it per run of mkvsplit info, now 68).
#   About 0.9% fewer instructions per run; no wall time change that the machine resolves.
#
# Tried and left out (medians of interleaved runs against the build without them):
# - -Wl,-z,now and -fno-plt: about 4% more instructions. Every imported function is bound at
#   load, while a run calls only some of them.
# - -Wl,--as-needed: drops nothing. mkvsplit calls into libz (content decompression) and libm,
#   and libm is loaded by the C++ library anyway.
# - -Wl,-O1, -fno-semantic-interposition, -Wl,-z,pack-relative-relocs: below 0.6% of the
#   instructions and no time change; the last also makes the binaries need a recent C library.
function(nv_hidden_by_default target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
