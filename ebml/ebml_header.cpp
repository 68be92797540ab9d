/*
 * One child table drives the header's defaults, its parsing and its ID lookup.
 */
#include "ebml/ebml_header.h"

CEBML::CEBML() : CBaseElement(EbmlId::EBML) { ApplyDefaults(*this, kChildren); }

HRESULT CEBML::Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                     std::uint64_t /*position*/, std::uint64_t* needed, std::uint64_t* consumed) {
  // Set before the walk, so a failed parse still reports the size.
  if (!needed) return E_POINTER;
  *needed = size;
  return LeafParseLoop(*this, kChildren, data, available, size, consumed, LeafEnd::CheckComplete);
}

int CEBML::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

// A header without a DocType passes on the table's default, "matroska".
bool CEBML::IsComplete() const { return m_docType.Equals("matroska") || m_docType.Equals("webm"); }
