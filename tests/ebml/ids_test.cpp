#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ebml/ids.h"
#include "ebml/primitives.h"
#include "matroska/ids.h"

namespace {

// Every ID of both lists is read back by ReadElementId with the length its first byte announces
// and with the same value; no two names share an ID.
TEST(ElementIds, LengthMarkersAndNoDuplicates) {
  std::map<ElementId, std::string> seen;
  auto check = [&seen](const NamedElementId& e) {
    SCOPED_TRACE(e.name);
    int bytes = e.id > 0xFFFFFF ? 4 : e.id > 0xFFFF ? 3 : e.id > 0xFF ? 2 : 1;
    BYTE raw[4];
    for (int i = 0; i < bytes; ++i) raw[i] = static_cast<BYTE>(e.id >> (8 * (bytes - 1 - i)));
    ElementId read = 0;
    std::uint64_t length = 0;
    EXPECT_EQ(ReadElementId(&read, raw, static_cast<std::uint64_t>(bytes), &length), S_OK);
    EXPECT_EQ(length, static_cast<std::uint64_t>(bytes)) << "length marker does not match";
    EXPECT_EQ(read, e.id);
    auto [it, inserted] = seen.emplace(e.id, e.name);
    EXPECT_TRUE(inserted) << "ID shared with " << it->second;
  };
  for (const NamedElementId& e : kEbmlIds) check(e);
  for (const NamedElementId& e : kMatroskaIds) check(e);
}

TEST(ElementIds, KnownValues) {
  EXPECT_EQ(EbmlId::EBML, 0x1A45DFA3u);
  EXPECT_EQ(EbmlId::Void, 0xECu);
  EXPECT_EQ(EbmlId::CRC32, 0xBFu);
  EXPECT_EQ(MkvId::Segment, 0x18538067u);
  EXPECT_EQ(MkvId::Cluster, 0x1F43B675u);
  EXPECT_EQ(MkvId::SimpleBlock, 0xA3u);
  EXPECT_EQ(MkvId::TimecodeScale, 0x2AD7B1u);
}

}  // namespace
