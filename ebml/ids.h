// EBML element IDs, in hex, named after the element names. IDs keep their length-marker bits.
//
// The list below is the one place these IDs are written; it produces the constants
// (EbmlId::DocType, ...) and the table kEbmlIds that the ID tests check for duplicates and for
// length markers.
#pragma once

#include <cstdint>

using ElementId = std::uint32_t;

// X(name, id)
#define NV_EBML_ID_LIST(X)          \
  X(EBML, 0x1A45DFA3)               \
  X(EBMLVersion, 0x4286)            \
  X(EBMLReadVersion, 0x42F7)        \
  X(EBMLMaxIDLength, 0x42F2)        \
  X(EBMLMaxSizeLength, 0x42F3)      \
  X(DocType, 0x4282)                \
  X(DocTypeVersion, 0x4287)         \
  X(DocTypeReadVersion, 0x4285)     \
  X(Void, 0xEC)                     \
  X(CRC32, 0xBF)

namespace EbmlId {
#define NV_ID_CONSTANT(name, value) inline constexpr ElementId name = value;
NV_EBML_ID_LIST(NV_ID_CONSTANT)
#undef NV_ID_CONSTANT
}  // namespace EbmlId

struct NamedElementId {
  const char* name;
  ElementId id;
};

#define NV_ID_ENTRY(name, value) {#name, value},
inline constexpr NamedElementId kEbmlIds[] = {NV_EBML_ID_LIST(NV_ID_ENTRY)};
#undef NV_ID_ENTRY
