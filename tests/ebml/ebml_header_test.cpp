/*
 * Feeds CEBML hand-built EBML headers held in memory and checks the return codes, the consumed and
 * needed counts and the stored fields. One helper writes the children of a header and another runs
 * Parse on them with a window that ends exactly where the data ends. The remaining tests call
 * Parse directly to vary the window length or pass null pointers.
 */
#include "ebml/ebml_header.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ebml_writer.h"

namespace {

using nvtest::Bytes;
using nvtest::EbmlWriter;

// The data of an EBML header (without its own ID and size) with the given DocType bytes.
Bytes HeaderData(const Bytes& docType) {
  EbmlWriter w;
  // The DocType goes in as raw bytes so that zero padding and refused texts arrive unchanged.
  // Versions 4 and 2 differ from the defaults of 1, so a test can tell stored values from
  // untouched ones.
  w.Uint(EbmlId::EBMLVersion, 1)
      .Uint(EbmlId::EBMLReadVersion, 1)
      .Uint(EbmlId::EBMLMaxIDLength, 4)
      .Uint(EbmlId::EBMLMaxSizeLength, 8)
      .Binary(EbmlId::DocType, docType)
      .Uint(EbmlId::DocTypeVersion, 4)
      .Uint(EbmlId::DocTypeReadVersion, 2);
  return w.bytes();
}

HRESULT ParseHeader(CEBML& header, const Bytes& data, std::uint64_t* consumed) {
  std::uint64_t needed = 0;
  // An empty vector may return null from data(), and Parse answers a null data pointer with
  // E_POINTER. The empty literal gives a valid address instead.
  const BYTE* p = data.empty() ? reinterpret_cast<const BYTE*>("") : data.data();
  HRESULT hr = header.Parse(p, data.size(), data.size(), 0, &needed, consumed);
  EXPECT_EQ(needed, data.size());
  return hr;
}

TEST(EbmlHeader, Defaults) {
  CEBML h;
  EXPECT_EQ(h.Id(), EbmlId::EBML);
  EXPECT_EQ(h.m_version, 1u);
  EXPECT_EQ(h.m_readVersion, 1u);
  EXPECT_EQ(h.m_maxIdLength, 4u);
  EXPECT_EQ(h.m_maxSizeLength, 8u);
  EXPECT_TRUE(h.m_docType.Equals("matroska"));
  EXPECT_EQ(h.m_docTypeVersion, 1u);
  EXPECT_EQ(h.m_docTypeReadVersion, 1u);
  // Without a DocType element the default "matroska" makes the header complete.
  std::uint64_t consumed = 9;
  // The count starts at 9, so the 0 checked next proves that Parse writes it even when there is
  // nothing to read.
  EXPECT_EQ(ParseHeader(h, {}, &consumed), S_OK);
  EXPECT_EQ(consumed, 0u);
}

TEST(EbmlHeader, DocTypes) {
  struct Case {
    std::string docType;
    HRESULT hr;
  };
  const Case cases[] = {
      {"matroska", S_OK},
      {"webm", S_OK},
      {std::string("webm\0\0", 6), S_OK},  // zero padding after the text
      {"Matroska", E_FAIL},
      {"WEBM", E_FAIL},
      {"webmx", E_FAIL},
      {"matroska ", E_FAIL},
      {"matrosk", E_FAIL},
      {"", E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.docType);
    Bytes data = HeaderData(Bytes(c.docType.begin(), c.docType.end()));
    CEBML h;
    std::uint64_t consumed = 0;
    EXPECT_EQ(ParseHeader(h, data, &consumed), c.hr);
    // A refused DocType does not stop the parse: all bytes are consumed and the two version
    // elements behind the DocType are still stored.
    EXPECT_EQ(consumed, data.size());
    // The stored length includes padding, so "webm" with two zero bytes counts 6 although it is
    // accepted as "webm".
    EXPECT_EQ(h.m_docType.length(), c.docType.size());
    EXPECT_EQ(h.m_docTypeVersion, 4u);
    EXPECT_EQ(h.m_docTypeReadVersion, 2u);
  }
}

TEST(EbmlHeader, UnknownChildIsWalkedByteByByte) {
  const Bytes data = {
      0x42, 0x82, 0x84, 'w', 'e', 'b', 'm',  // DocType "webm"
      0x42, 0x99, 0x82, 0x12, 0x34,          // unknown child: five single-byte steps
      0x42, 0x87, 0x81, 0x02,                // DocTypeVersion 2, still stored
  };
  CEBML h;
  std::uint64_t consumed = 0;
  EXPECT_EQ(ParseHeader(h, data, &consumed), S_OK);
  // 7 bytes of DocType, 5 stepped over and 4 of DocTypeVersion make 16.
  EXPECT_EQ(consumed, data.size());
  EXPECT_TRUE(h.m_docType.Equals("webm"));
  EXPECT_EQ(h.m_docTypeVersion, 2u);
}

// The header needs all its data in the window; every shorter window is refused, a longer one
// changes nothing.
TEST(EbmlHeader, EveryWindowLength) {
  const Bytes data = HeaderData({'w', 'e', 'b', 'm'});
  Bytes window = data;
  // 0x42 can start a two-byte ID, so a parser running past the header's size would meet apparent
  // elements, not harmless filler.
  window.resize(data.size() + 64, 0x42);
  for (std::size_t available = 0; available <= window.size(); ++available) {
    SCOPED_TRACE(available);
    CEBML h;
    std::uint64_t needed = 0;
    std::uint64_t consumed = 0;
    HRESULT hr = h.Parse(window.data(), available, data.size(), 0, &needed, &consumed);
    // The needed size is reported even when the window is too short.
    EXPECT_EQ(needed, data.size());
    if (available < data.size()) {
      EXPECT_EQ(hr, E_FAIL);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(consumed, data.size());
      EXPECT_TRUE(h.m_docType.Equals("webm"));
    }
  }
}

TEST(EbmlHeader, ArgumentsAndClassification) {
  CEBML h;
  // This is a well-formed empty Void, which leaves the null argument as the only reason to refuse.
  const BYTE data[] = {0xEC, 0x80};
  std::uint64_t consumed = 0;
  std::uint64_t needed = 0;
  EXPECT_EQ(h.Parse(data, 2, 2, 0, nullptr, &consumed), E_POINTER);
  EXPECT_EQ(h.Parse(data, 2, 2, 0, &needed, nullptr), E_POINTER);
  EXPECT_EQ(h.Parse(nullptr, 2, 2, 0, &needed, &consumed), E_POINTER);

  for (ElementId id : {EbmlId::EBMLVersion, EbmlId::EBMLReadVersion, EbmlId::EBMLMaxIDLength,
                       EbmlId::EBMLMaxSizeLength, EbmlId::DocType, EbmlId::DocTypeVersion,
                       EbmlId::DocTypeReadVersion}) {
    EXPECT_EQ(h.ClassifyChild(id), ChildValue) << id;
  }
  EXPECT_EQ(h.ClassifyChild(EbmlId::Void), ChildSkip);
  EXPECT_EQ(h.ClassifyChild(EbmlId::CRC32), ChildSkip);
  EXPECT_EQ(h.ClassifyChild(MkvId::Segment), ChildUnknown);
}

}  // namespace
