/*
 * Binds the Cues classes to the kChildren tables of their header, so that parsing is driven by
 * table rows and not by code here. For a sub-element the calls come in order: CreateChild makes
 * the object for an ID, and OnChildAdded enters it in its parent's list once it is parsed.
 * ParseChildValue instead writes a plain number straight into the member its row names.
 */
#include "matroska/cues.h"

// Neither position nor needed is passed on, so *needed keeps whatever the caller put there.
HRESULT CCueReference::Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                             std::uint64_t /*position*/, std::uint64_t* /*needed*/,
                             std::uint64_t* consumed) {
  return LeafParseLoop(*this, kChildren, data, available, size, consumed, LeafEnd::NoCheck);
}

HRESULT CCueTrackPosition::CreateChild(ElementId id, std::uint64_t /*size*/,
                                       std::uint64_t /*reserved*/, CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CCueTrackPosition::OnChildAdded(ElementId id, CBaseElement* child) {
  return RecordByTable(*this, kChildren, id, child);
}

HRESULT CCueTrackPosition::ParseChildValue(ElementId id, const BYTE* data,
                                           std::uint64_t available, std::uint64_t size) {
  return StoreByTable(*this, kChildren, id, data, available, size);
}

HRESULT CCuePoint::CreateChild(ElementId id, std::uint64_t /*size*/, std::uint64_t /*reserved*/,
                               CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CCuePoint::OnChildAdded(ElementId id, CBaseElement* child) {
  return RecordByTable(*this, kChildren, id, child);
}

HRESULT CCuePoint::ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                                   std::uint64_t size) {
  return StoreByTable(*this, kChildren, id, data, available, size);
}

HRESULT CCues::CreateChild(ElementId id, std::uint64_t /*size*/, std::uint64_t /*reserved*/,
                           CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CCues::OnChildAdded(ElementId id, CBaseElement* child) {
  return RecordByTable(*this, kChildren, id, child);
}

// The table's only row is a master, so there is no member to store into. A value row added to it
// would be dropped here without an error.
HRESULT CCues::ParseChildValue(ElementId /*id*/, const BYTE* /*data*/,
                               std::uint64_t /*available*/, std::uint64_t /*size*/) {
  return S_OK;
}
