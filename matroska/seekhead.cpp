/*
 * Drives the SeekHead parse from two kChildren tables: a Seek child is created, filled with its
 * two numbers by the leaf loop, then recorded in the list that CSegment::JumpOverClusters reads.
 */
#include "matroska/seekhead.h"

HRESULT CSeekEntry::Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                          std::uint64_t /*position*/, std::uint64_t* /*needed*/,
                          std::uint64_t* consumed) {
  return LeafParseLoop(*this, kChildren, data, available, size, consumed, LeafEnd::NoCheck);
}

HRESULT CSeekHead::CreateChild(ElementId id, std::uint64_t /*size*/, std::uint64_t /*reserved*/,
                               CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CSeekHead::OnChildAdded(ElementId id, CBaseElement* child) {
  return RecordByTable(*this, kChildren, id, child);
}

// Nothing is stored: the table's one row is a master, recorded through OnChildAdded.
HRESULT CSeekHead::ParseChildValue(ElementId /*id*/, const BYTE* /*data*/,
                                   std::uint64_t /*available*/, std::uint64_t /*size*/) {
  return S_OK;
}
