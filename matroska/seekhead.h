// CSeekHead and CSeekEntry: the SeekHead index (ID 0x114D9B74) and its Seek entries (ID 0x4DBB).
//
// The Segment keeps every SeekHead it meets and reads their entries once, when it decides how far
// to jump over the clusters. Entries are kept in file order; the list refers to members of the
// SeekHead's child chain and owns nothing. Built on the thread that opens the file and only read
// afterwards.
#pragma once

#include <cstdint>

#include "ebml/element.h"
#include "matroska/ids.h"

class CSeekEntry : public CBaseElement {
 public:
  CSeekEntry() : CBaseElement(MkvId::Seek) { ApplyDefaults(*this, kChildren); }

  // The leaf loop, without the final completeness check.
  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  int ClassifyChild(ElementId id) const override { return ClassifyByTable(kChildren, id); }
  // Both values nonzero. The Segment does not consult it.
  bool IsComplete() const override { return m_seekId != 0 && m_seekPosition != 0; }

  // The indexed element's ID bytes read as a big-endian number (a Cluster entry holds 0x1F43B675).
  std::uint64_t SeekID() const { return m_seekId; }
  // The indexed element's position relative to the Segment's data position.
  std::uint64_t SeekPosition() const { return m_seekPosition; }

  std::uint64_t m_seekId = 0;
  std::uint64_t m_seekPosition = 0;

  static constexpr ChildSpec<CSeekEntry> kChildren[] = {
      child::Unsigned(MkvId::SeekID, &CSeekEntry::m_seekId, 0),
      child::Unsigned(MkvId::SeekPosition, &CSeekEntry::m_seekPosition, 0),
  };
};

class CSeekHead : public CMasterElement {
 public:
  CSeekHead() : CMasterElement(MkvId::SeekHead) {}

  int ClassifyChild(ElementId id) const override { return ClassifyByTable(kChildren, id); }
  // At least one entry.
  bool IsComplete() const override { return !m_entries.Empty(); }
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  // The SeekHead has no values of its own.
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  const ElementList<CSeekEntry>& Entries() const { return m_entries; }

  ElementList<CSeekEntry> m_entries;

  static constexpr ChildSpec<CSeekHead> kChildren[] = {
      child::Master<&CSeekHead::m_entries>(MkvId::Seek),
  };
};
