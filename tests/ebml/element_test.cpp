// The generic child loop and the leaf loop on small byte-annotated fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ebml/element_list.h"
#include "tests/ebml/test_elements.h"

namespace {

using nvtest::CTestInner;
using nvtest::CTestLeaf;
using nvtest::CTestMaster;
using Bytes = std::vector<BYTE>;

constexpr std::uint64_t kPosition = 100;  // file position of every fixture's first data byte

// What a master element holds after its parse, in one line.
std::string Summary(const CTestMaster& m) {
  std::string s = m.m_log + "| n=" + std::to_string(m.m_number) +
                  " ref=" + std::to_string(m.m_reference) +
                  " dur=" + std::to_string(m.m_duration) + " codec=" + m.m_codec.c_str() +
                  " leaves=";
  for (CTestLeaf* leaf : m.m_leaves) s += std::to_string(leaf->m_width) + ",";
  s += " inner=" + (m.m_pInner ? std::to_string(m.m_pInner->m_number) : std::string("-"));
  return s;
}

const char* const kDefaults = " n=9 ref=0 dur=1.500000 codec=none leaves= inner=-";

struct MasterCase {
  const char* name;
  Bytes data;
  HRESULT hr;
  std::uint64_t consumed;
  std::string summary;  // log, then "|" and the fields
  bool requireLeaf = false;
  int oddClassification = ChildValue;
};

std::vector<MasterCase> MasterCases() {
  return {
      {"empty element", {}, S_OK, 0, std::string("|") + kDefaults},
      {"values of every kind",
       {
           0x83, 0x81, 0x07,                          // TrackType 7
           0x86, 0x83, 'A', '_', 'X',                 // CodecID "A_X"
           0xFB, 0x81, 0xFE,                          // ReferenceBlock, read unsigned: 254
           0x44, 0x89, 0x84, 0x45, 0x48, 0xA0, 0x00,  // Duration 3210.0 (single)
           0x74, 0x46, 0x81, 0x01,                    // AttachmentLink: accepted, not stored
       },
       S_OK, 22,
       "v83=0 v86=0 vFB=0 v4489=0 v7446=0 | n=7 ref=254 dur=3210.000000 codec=A_X leaves= "
       "inner=-"},
      {"float of unusual width leaves the field",
       {
           0x44, 0x89, 0x83, 0x01, 0x02, 0x03,  // Duration, 3 bytes: ignored
       },
       S_OK, 6, std::string("v4489=0 |") + kDefaults},
      {"Void and CRC-32 between children",
       {
           0x83, 0x81, 0x07,                    // TrackType 7
           0xEC, 0x82, 0x00, 0x00,              // Void
           0xBF, 0x84, 0x01, 0x02, 0x03, 0x04,  // CRC-32
           0xAA, 0x80,                          // CodecDecodeAll: skipped by the table
           0x86, 0x81, 'A',                     // CodecID "A"
       },
       S_OK, 18,
       "v83=0 v86=0 | n=7 ref=0 dur=1.500000 codec=A leaves= inner=-"},
      {"unknown ID stepped over as a whole before a plausible header",
       {
           0x5A, 0x5A, 0x82, 0x01, 0x02,  // unknown to both: skipped
           0x83, 0x81, 0x07,              // TrackType 7
       },
       S_OK, 8, "v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=-"},
      {"unknown ID followed by implausible bytes: byte by byte",
       {
           0x5A, 0x5A, 0x81, 0x80,  // unknown, then 0x00 follows: not plausible
           0x00,                    // cannot start an ID
           0x83, 0x81, 0x07,        // TrackType 7, found after five single-byte steps
       },
       S_OK, 8, "v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=-"},
      {"Void larger than what is left is resynchronised over",
       {
           0xAA, 0x88, 0x00,  // CodecDecodeAll of size 8 with 4 bytes left
           0x83, 0x81, 0x07,  // TrackType 7
       },
       S_OK, 6, "v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=-"},
      {"value larger than its parent: rejected, scan goes on one byte after it",
       {
           0x86, 0x88, 0x00, 0x00,  // CodecID of size 8 with 5 bytes left
           0x83, 0x81, 0x07,        // TrackType 7
       },
       S_OK, 7, "v86! v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=-"},
      {"value accepted without reading cannot run past its parent",
       {
           0x74, 0x46, 0x85, 0x00,  // AttachmentLink of size 5 with 1 byte left
           0x83, 0x81, 0x07,        // TrackType 7
       },
       S_OK, 7, "v7446=0 v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=-"},
      {"unknown-size child is a size too large for its parent",
       {
           0xE0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // Video, all-ones size
           0xB0, 0x81, 0x05,  // PixelWidth, unknown to this class: skipped
       },
       S_OK, 12, std::string("|") + kDefaults},
      {"master children: list in file order, positions and sizes",
       {
           0xE0, 0x83, 0xB0, 0x81, 0x01,  // Video { PixelWidth 1 }   data at 102
           0xE1, 0x80,                    // Audio, not recorded      data at 107
           0xE0, 0x83, 0xB0, 0x81, 0x02,  // Video { PixelWidth 2 }   data at 109
       },
       S_OK, 12,
       "E0@102+3 E1@107+0 E0@109+3 | n=9 ref=0 dur=1.500000 codec=none leaves=1,2, inner=-"},
      {"ID known to the parent ends the inner element",
       {
           0xAE, 0x86,        // TrackEntry of size 6
           0xD7, 0x81, 0x03,  //   TrackNumber 3
           0x83, 0x81, 0x07,  //   TrackType: the parent's, so TrackEntry ends before it
       },
       S_OK, 8, "AE@102+6 v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=3"},
      {"incomplete child is destroyed and resynchronised over",
       {
           0xAE, 0x83,        // TrackEntry without TrackNumber: incomplete
           0xEC, 0x81, 0x00,  //   Void; after the resync: Void of size 1 again
       },
       S_OK, 5, std::string("v83! |") + kDefaults},
      {"last data byte 0x00 fails the element",
       {
           0x83, 0x81, 0x07,  // TrackType 7
           0x00,              // cannot start an ID
       },
       E_FAIL, 3, "v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=-"},
      {"pending bytes at the end are not counted",
       {
           0x83, 0x81, 0x07,  // TrackType 7
           0x00, 0x00,        // stepped over, never counted
       },
       E_FAIL, 3, "v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=-"},
      {"header cut by the end: pending bytes counted",
       {
           0x83, 0x81, 0x07,  // TrackType 7
           0x00,              // stepped over
           0x42,              // a two-byte ID with one byte left
       },
       E_FAIL, 4, "v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=-"},
      {"size cut by the end",
       {
           0x83, 0x40,  // TrackType with a two-byte size, one byte left
       },
       E_FAIL, 0, std::string("|") + kDefaults},
      {"incomplete element",
       {
           0x83, 0x81, 0x07,  // TrackType 7, but a Video is required
       },
       E_FAIL, 3, "v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=-", true},
      {"classified as master without a creator",
       {
           0xEE, 0x80,        // BlockAddID, classified master: creation fails
           0x83, 0x81, 0x07,  // TrackType 7
       },
       S_OK, 5, "v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=-", false,
       ChildMaster},
      {"classification outside the four values",
       {
           0x83, 0x81, 0x07,  // TrackType 7
           0xEE, 0x80,        // BlockAddID, classified 5
       },
       E_UNEXPECTED, 3, "v83=0 | n=7 ref=0 dur=1.500000 codec=none leaves= inner=-", false, 5},
  };
}

// Parses c.data through a window of windowLength bytes (at least the data's length).
void RunMasterCase(const MasterCase& c, std::size_t windowLength) {
  Bytes window = c.data;
  window.resize(windowLength, 0xEC);
  CTestMaster m;
  m.m_requireLeaf = c.requireLeaf;
  m.m_oddClassification = c.oddClassification;
  std::uint64_t consumed = 999;
  const BYTE* data = window.empty() ? reinterpret_cast<const BYTE*>("") : window.data();
  EXPECT_EQ(m.Parse(data, window.size(), c.data.size(), kPosition, nullptr, &consumed), c.hr);
  EXPECT_EQ(consumed, c.consumed);
  EXPECT_EQ(Summary(m), c.summary);
}

TEST(MasterLoop, Cases) {
  for (const MasterCase& c : MasterCases()) {
    SCOPED_TRACE(c.name);
    RunMasterCase(c, c.data.size());
  }
}

// Bytes of the window after the element's data never matter; a window shorter than the data is
// refused before anything is read.
TEST(MasterLoop, WindowLengthDoesNotMatter) {
  for (const MasterCase& c : MasterCases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t extra : {1u, 7u, 4096u}) RunMasterCase(c, c.data.size() + extra);
    for (std::size_t cut = 0; cut < c.data.size(); ++cut) {
      CTestMaster m;
      std::uint64_t consumed = 999;
      EXPECT_EQ(m.Parse(c.data.data(), cut, c.data.size(), kPosition, nullptr, &consumed),
                E_FAIL);
      EXPECT_EQ(consumed, 0u);
      EXPECT_EQ(m.FirstChild(), nullptr);
    }
  }
}

TEST(MasterLoop, NullArguments) {
  CTestMaster m;
  const BYTE data[] = {0x83, 0x81, 0x07};
  std::uint64_t consumed = 0;
  EXPECT_EQ(m.Parse(nullptr, 3, 3, 0, nullptr, &consumed), E_POINTER);
  EXPECT_EQ(m.Parse(data, 3, 3, 0, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(m.AddChild(nullptr), E_POINTER);
}

TEST(MasterLoop, ChainHoldsNewestFirstAndOwnsChildren) {
  const BYTE data[] = {
      0xE0, 0x83, 0xB0, 0x81, 0x01,  // Video 1
      0xAE, 0x83, 0xD7, 0x81, 0x04,  // TrackEntry 4
      0xE0, 0x83, 0xB0, 0x81, 0x02,  // Video 2
  };
  CTestMaster m;
  std::uint64_t consumed = 0;
  ASSERT_EQ(m.Parse(data, sizeof data, sizeof data, 0, nullptr, &consumed), S_OK);
  std::vector<ElementId> chain;
  for (CBaseElement* e = m.FirstChild(); e; e = e->NextSibling()) {
    chain.push_back(e->Id());
    EXPECT_EQ(e->Parent(), &m);
  }
  EXPECT_EQ(chain, (std::vector<ElementId>{0xE0, 0xAE, 0xE0}));
  EXPECT_EQ(static_cast<CTestLeaf*>(m.FirstChild())->m_width, 2u);
  ASSERT_EQ(m.m_leaves.Count(), 2u);
  EXPECT_EQ(m.m_leaves[0]->m_width, 1u);
  EXPECT_EQ(m.m_pInner->m_number, 4u);
  // The sanitizer build checks that destroying m frees the three children.
}

TEST(ElementList, RemoveKeepsTheOrderOfTheOthers) {
  int a = 0, b = 0, c = 0;
  ElementList<int> list;
  for (int* item : {&a, &b, &c, &b}) ASSERT_EQ(list.Append(item), S_OK);
  list.Remove(&b);  // every occurrence
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list[0], &a);
  EXPECT_EQ(list[1], &c);
  list.Remove(&b);  // absent: nothing changes
  EXPECT_EQ(list.Count(), 2u);
  list.Remove(&a);
  list.Remove(&c);
  EXPECT_TRUE(list.Empty());
  ASSERT_EQ(list.Append(&b), S_OK);  // the array is reused
  EXPECT_EQ(list.First(), &b);
}

TEST(Element, ParentKnowsIdAndSetParent) {
  CTestMaster parent;
  CTestInner inner;
  EXPECT_FALSE(inner.ParentKnowsId(MkvId::TrackType));  // no parent
  inner.SetParent(&parent);
  inner.SetParent(nullptr);  // ignored
  EXPECT_EQ(inner.Parent(), &parent);
  EXPECT_TRUE(inner.ParentKnowsId(MkvId::TrackType));        // value
  EXPECT_TRUE(inner.ParentKnowsId(MkvId::CodecDecodeAll));   // skipped counts as known
  EXPECT_TRUE(inner.ParentKnowsId(EbmlId::Void));
  EXPECT_FALSE(inner.ParentKnowsId(MkvId::Cluster));
}

TEST(Element, NextHeaderPlausible) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool plausible;
  };
  const Case cases[] = {
      {"nothing follows", {}, true},
      {"byte that cannot start an ID", {0x05, 0x81, 0x00}, false},
      {"ID cut", {0x1F, 0x43}, false},
      {"ID with a malformed size", {0x83, 0x00}, true},
      {"ID with a cut size", {0x83, 0x40}, true},
      {"ID without a size", {0x83}, true},
      {"size that fits exactly", {0x83, 0x82, 0x01, 0x02}, true},
      {"size past the end", {0x83, 0x83, 0x01, 0x02}, false},
      {"unknown-size form", {0x1F, 0x43, 0xB6, 0x75, 0xFF, 0x00}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes copy = c.bytes;
    const BYTE* data = copy.empty() ? nullptr : copy.data();
    EXPECT_EQ(CBaseElement::NextHeaderPlausible(data, copy.size(), 0), c.plausible);
  }
}

TEST(ChildTable, Lookups) {
  EXPECT_EQ(ClassifyByTable(CTestMaster::kChildren, MkvId::Video), ChildMaster);
  EXPECT_EQ(ClassifyByTable(CTestMaster::kChildren, MkvId::TrackType), ChildValue);
  EXPECT_EQ(ClassifyByTable(CTestMaster::kChildren, MkvId::AttachmentLink), ChildValue);
  EXPECT_EQ(ClassifyByTable(CTestMaster::kChildren, MkvId::CodecDecodeAll), ChildSkip);
  EXPECT_EQ(ClassifyByTable(CTestMaster::kChildren, EbmlId::Void), ChildSkip);
  EXPECT_EQ(ClassifyByTable(CTestMaster::kChildren, EbmlId::CRC32), ChildSkip);
  EXPECT_EQ(ClassifyByTable(CTestMaster::kChildren, MkvId::Cluster), ChildUnknown);
  constexpr auto reclassified =
      child::Master<&CTestMaster::m_leaves>(MkvId::Video).Classified(ChildSkip);
  static_assert(reclassified.classification == ChildSkip);
  static_assert(reclassified.kind == ChildKind::Master);

  CBaseElement* created = reinterpret_cast<CBaseElement*>(1);
  EXPECT_EQ(CreateByTable(CTestMaster::kChildren, MkvId::TrackType, &created), E_FAIL);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(CreateByTable(CTestMaster::kChildren, MkvId::Video, nullptr), E_POINTER);
  ASSERT_EQ(CreateByTable(CTestMaster::kChildren, MkvId::TrackEntry, &created), S_OK);
  EXPECT_EQ(created->Id(), MkvId::TrackEntry);
  CTestMaster m;
  EXPECT_EQ(RecordByTable(m, CTestMaster::kChildren, MkvId::TrackEntry, nullptr), S_OK);
  EXPECT_EQ(m.m_pInner, nullptr);
  EXPECT_EQ(RecordByTable(m, CTestMaster::kChildren, MkvId::TrackEntry, created), S_OK);
  EXPECT_EQ(m.m_pInner, created);
  delete created;

  const BYTE seven[] = {0x07};
  EXPECT_EQ(StoreByTable(m, CTestMaster::kChildren, MkvId::Video, seven, 1, 1), E_UNEXPECTED);
  EXPECT_EQ(StoreByTable(m, CTestMaster::kChildren, MkvId::Cluster, seven, 1, 1), E_UNEXPECTED);
  EXPECT_EQ(StoreByTable(m, CTestMaster::kChildren, MkvId::CodecDecodeAll, seven, 1, 1),
            E_UNEXPECTED);
}

struct LeafCase {
  const char* name;
  Bytes data;
  LeafEnd end;
  HRESULT hr;
  std::uint64_t consumed;
  std::uint64_t width;
  double rate;
  const char* leafName;  // null: never met
};

TEST(LeafLoop, Cases) {
  const LeafCase cases[] = {
      {"values of every kind",
       {
           0xB0, 0x81, 0x05,                          // PixelWidth 5
           0x23, 0x83, 0xE3, 0x84, 0x41, 0xF0, 0, 0,  // FrameRate 30.0 (single)
           0x53, 0x6E, 0x82, 'h', 'i',                // Name "hi"
       },
       LeafEnd::CheckComplete, S_OK, 16, 5, 30.0, "hi"},
      {"a repeated text replaces the same buffer",
       {
           0x53, 0x6E, 0x81, 'a',  // Name "a"
           0x53, 0x6E, 0x80,       // Name ""
       },
       LeafEnd::NoCheck, S_OK, 7, 0, 25.0, ""},
      {"Void, CRC-32 and a skipped entry",
       {
           0xEC, 0x81, 0x00,                    // Void
           0xBF, 0x84, 0x01, 0x02, 0x03, 0x04,  // CRC-32
           0x53, 0xB8, 0x81, 0x01,              // StereoMode: listed as skipped
           0xB0, 0x81, 0x05,                    // PixelWidth 5
       },
       LeafEnd::CheckComplete, S_OK, 16, 5, 25.0, nullptr},
      {"unknown child walked byte by byte; values after it are stored",
       {
           0x5A, 0x5A, 0x81, 0xB0,  // unknown: four single-byte steps, each counted
           0xB0, 0x81, 0x05,        // PixelWidth 5
       },
       LeafEnd::CheckComplete, S_OK, 7, 5, 25.0, nullptr},
      {"reader failure counts one byte at once; header failures pend",
       {
           0xB0, 0x89,  // PixelWidth of 9 bytes: refused, one byte counted
           0, 0, 0, 0, 0, 0, 0, 0, 0,  // then only bytes that start nothing
       },
       LeafEnd::NoCheck, S_OK, 1, 0, 25.0, nullptr},
      {"completeness checked at the end",
       {
           0xB0, 0x80,  // PixelWidth of 0 bytes: 0
       },
       LeafEnd::CheckComplete, E_FAIL, 2, 0, 25.0, nullptr},
      {"no completeness check",
       {
           0xB0, 0x80,  // PixelWidth of 0 bytes: 0
       },
       LeafEnd::NoCheck, S_OK, 2, 0, 25.0, nullptr},
      {"ID cut by the end: pending bytes counted",
       {
           0xB0, 0x81, 0x05,  // PixelWidth 5
           0x00,              // stepped over
           0x42,              // a two-byte ID with one byte left
       },
       LeafEnd::NoCheck, E_FAIL, 4, 5, 25.0, nullptr},
      {"Void larger than what is left is damage, not a step past the end",
       {
           0xEC, 0x85, 0x00,  // Void of size 5 with 4 bytes left
           0xB0, 0x81, 0x05,  // PixelWidth 5
       },
       LeafEnd::CheckComplete, S_OK, 6, 5, 25.0, nullptr},
      {"text larger than what is left",
       {
           0x53, 0x6E, 0x85, 'a',  // Name of size 5 with 1 byte left: refused, one byte
                                   // counted; then ID 0x6E85 whose size 'a' is cut by the end
       },
       LeafEnd::NoCheck, E_FAIL, 1, 0, 25.0, nullptr},
  };
  for (const LeafCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t extra : {0u, 1u, 4096u}) {
      Bytes window = c.data;
      window.resize(c.data.size() + extra, 0xB0);
      CTestLeaf leaf;
      leaf.m_end = c.end;
      std::uint64_t consumed = 999;
      EXPECT_EQ(leaf.Parse(window.data(), window.size(), c.data.size(), 0, nullptr, &consumed),
                c.hr);
      EXPECT_EQ(consumed, c.consumed);
      EXPECT_EQ(leaf.m_width, c.width);
      EXPECT_EQ(leaf.m_rate, c.rate);
      if (c.leafName) {
        ASSERT_TRUE(leaf.m_pName);
        EXPECT_STREQ(leaf.m_pName->c_str(), c.leafName);
      } else {
        EXPECT_FALSE(leaf.m_pName);
      }
    }
  }
}

TEST(LeafLoop, Arguments) {
  CTestLeaf leaf;
  const BYTE data[] = {0xB0, 0x81, 0x05};
  std::uint64_t consumed = 7;
  EXPECT_EQ(leaf.Parse(nullptr, 3, 3, 0, nullptr, &consumed), E_POINTER);
  EXPECT_EQ(leaf.Parse(data, 3, 3, 0, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(leaf.Parse(data, 2, 3, 0, nullptr, &consumed), E_FAIL);
  EXPECT_EQ(leaf.m_width, 0u);
}

}  // namespace
