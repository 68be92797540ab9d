// Small element classes for the framework's tests and fuzz target: one leaf class and two master
// classes declared with child tables, which log what the loops hand them.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ebml/element.h"
#include "matroska/ids.h"

namespace nvtest {

inline std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
  return text;
}

// A leaf (ID 0xE0) with an unsigned, a float and a text value; complete when m_width is nonzero
// (only consulted with LeafEnd::CheckComplete).
class CTestLeaf : public CBaseElement {
 public:
  std::uint64_t m_width = 0;
  double m_rate = 0.0;
  std::unique_ptr<ValueBuffer> m_pName;
  LeafEnd m_end = LeafEnd::NoCheck;

  static constexpr ChildSpec<CTestLeaf> kChildren[] = {
      child::Unsigned(MkvId::PixelWidth, &CTestLeaf::m_width, 0),
      child::Float(MkvId::FrameRate, &CTestLeaf::m_rate, 25.0),
      child::Text(MkvId::Name, &CTestLeaf::m_pName),
      child::Skipped<CTestLeaf>(MkvId::StereoMode),
  };

  CTestLeaf() : CBaseElement(MkvId::Video) { ApplyDefaults(*this, kChildren); }
  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size, std::uint64_t,
                std::uint64_t*, std::uint64_t* consumed) override {
    return LeafParseLoop(*this, kChildren, data, available, size, consumed, m_end);
  }
  int ClassifyChild(ElementId id) const override { return ClassifyByTable(kChildren, id); }
  bool IsComplete() const override { return m_width != 0; }
};

// A master (ID 0xAE) with one value, complete when it holds TrackNumber; its own children are few,
// so that IDs of its parent end it.
class CTestInner : public CMasterElement {
 public:
  std::uint64_t m_number = 0;
  static constexpr ChildSpec<CTestInner> kChildren[] = {
      child::Unsigned(MkvId::TrackNumber, &CTestInner::m_number),
  };
  CTestInner() : CMasterElement(MkvId::TrackEntry) {}
  int ClassifyChild(ElementId id) const override { return ClassifyByTable(kChildren, id); }
  bool IsComplete() const override { return m_number != 0; }
  HRESULT CreateChild(ElementId id, std::uint64_t, std::uint64_t, CBaseElement** child) override {
    return CreateByTable(kChildren, id, child);
  }
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override {
    return RecordByTable(*this, kChildren, id, child);
  }
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override {
    return StoreByTable(*this, kChildren, id, data, available, size);
  }
};

// A master (ID 0x1654AE6B) using every kind of table entry. Its log lists, in order, each child
// recorded ("E0@12+3": ID, data position, data size) and each value store with its result
// ("v86=0" or "v86!": stored or refused).
class CTestMaster : public CMasterElement {
 public:
  ElementList<CTestLeaf> m_leaves;
  CTestInner* m_pInner = nullptr;
  std::uint64_t m_number = 0;
  std::int64_t m_reference = 0;
  double m_duration = 0.0;
  ValueBuffer m_codec;
  bool m_requireLeaf = false;
  int m_oddClassification = ChildValue;  // what ClassifyChild answers for 0xEE (BlockAddID)
  std::string m_log;

  static constexpr ChildSpec<CTestMaster> kChildren[] = {
      child::Master<&CTestMaster::m_leaves>(MkvId::Video),
      child::Master<&CTestMaster::m_pInner>(MkvId::TrackEntry),
      child::MasterUnrecorded<CTestMaster, CTestLeaf>(MkvId::Audio),
      child::Unsigned(MkvId::TrackType, &CTestMaster::m_number, 9),
      child::Unsigned(MkvId::ReferenceBlock, &CTestMaster::m_reference),
      child::Float(MkvId::Duration, &CTestMaster::m_duration, 1.5),
      child::Text(MkvId::CodecID, &CTestMaster::m_codec, "none"),
      child::Ignored<CTestMaster>(MkvId::AttachmentLink),
      child::Skipped<CTestMaster>(MkvId::CodecDecodeAll),
  };

  CTestMaster() : CMasterElement(MkvId::Tracks) { ApplyDefaults(*this, kChildren); }
  int ClassifyChild(ElementId id) const override {
    if (id == MkvId::BlockAddID) return m_oddClassification;
    return ClassifyByTable(kChildren, id);
  }
  bool IsComplete() const override { return !m_requireLeaf || !m_leaves.Empty(); }
  HRESULT CreateChild(ElementId id, std::uint64_t, std::uint64_t, CBaseElement** child) override {
    return CreateByTable(kChildren, id, child);
  }
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override {
    m_log += Hex(id) + "@" + std::to_string(child->DataPosition()) + "+" +
             std::to_string(child->DataSize()) + " ";
    return RecordByTable(*this, kChildren, id, child);
  }
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override {
    HRESULT hr = StoreByTable(*this, kChildren, id, data, available, size);
    m_log += 'v';
    m_log += Hex(id);
    m_log += hr == S_OK ? "=0 " : "! ";
    return hr;
  }
};

}  // namespace nvtest
