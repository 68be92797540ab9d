// The fixture writer must produce what the readers (and independent tools) expect, or every
// fixture built with it is wrong.
#include "tests/support/ebml_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ebml/ebml_header.h"
#include "ebml/primitives.h"
#include "tests/support/matroska_file.h"
#include "tests/support/run_command.h"

namespace {

using nvtest::Bytes;
using nvtest::EbmlWriter;
using nvtest::kUnknownSize;
using nvtest::Lacing;

TEST(EbmlWriter, SizeEncodings) {
  struct Case {
    std::uint64_t size;
    int length;
    Bytes bytes;
  };
  // The leading one bit of the first byte marks the width, leaving 7 value bits per byte, and all
  // value bits set means unknown. So 0x3FFE still fits two bytes, while 0x3FFF would become 0x7F
  // 0xFF and moves to three. Length 0 lets the writer pick the shortest form, except that an
  // unknown size then takes 8 bytes.
  const Case cases[] = {
      {0, 0, {0x80}},
      {126, 0, {0xFE}},
      {127, 0, {0x40, 0x7F}},  // 0xFF would be the unknown-size form
      {0x3FFE, 0, {0x7F, 0xFE}},
      {0x3FFF, 0, {0x20, 0x3F, 0xFF}},
      {5, 8, {0x01, 0, 0, 0, 0, 0, 0, 0x05}},
      {5, 2, {0x40, 0x05}},
      {kUnknownSize, 1, {0xFF}},
      {kUnknownSize, 0, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << "/" << c.length);
    EXPECT_EQ(nvtest::EncodeSize(c.size, c.length), c.bytes);
  }
  // The values sit on both sides of the one-byte and two-byte limits. The last, 2^56 - 2, is the
  // largest known size that 8 bytes can hold, because 2^56 - 1 is the all-ones form.
  for (std::uint64_t v : {0ull, 1ull, 126ull, 127ull, 16382ull, 16383ull, 1ull << 40,
                          (1ull << 56) - 2}) {
    Bytes b = nvtest::EncodeSize(v);
    std::uint64_t read = 0;
    std::uint64_t length = 0;
    ASSERT_EQ(ReadElementSize(&read, b.data(), b.size(), &length), S_OK);
    EXPECT_EQ(read, v);
    EXPECT_EQ(length, b.size());
  }
}

TEST(EbmlWriter, ValueEncodingsReadBack) {
  // A signed vint is stored with a bias, 63 for one byte and 8191 for two. One byte therefore
  // covers -63 to 63 and two bytes -8191 to 8191, and the list steps across these edges.
  for (std::int64_t v : {0ll, 1ll, -1ll, 63ll, -63ll, 64ll, -64ll, 8191ll, -8191ll, 8192ll,
                         -1000000ll}) {
    Bytes b = nvtest::EncodeSignedVint(v);
    std::int64_t read = 0;
    std::uint64_t length = 0;
    ASSERT_EQ(ReadVint(&read, b.data(), b.size(), &length, true), S_OK) << v;
    EXPECT_EQ(read, v);
    EXPECT_EQ(length, b.size());
  }
  EXPECT_EQ(nvtest::EncodeUnsigned(0), Bytes{0x00});
  EXPECT_EQ(nvtest::EncodeUnsigned(1000000), (Bytes{0x0F, 0x42, 0x40}));
  // An explicit width pads with leading zeros and may exceed the 8 bytes of a 64-bit integer.
  EXPECT_EQ(nvtest::EncodeUnsigned(1, 9), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(nvtest::EncodeSigned(-2), Bytes{0xFE});
  EXPECT_EQ(nvtest::EncodeSigned(-40), Bytes{0xD8});
  // The encoding is two's complement: 0xC8 alone would read back as -56, so 200 needs a leading
  // zero byte.
  EXPECT_EQ(nvtest::EncodeSigned(200), (Bytes{0x00, 0xC8}));
  EXPECT_EQ(nvtest::EncodeFloat(3210.0, 4), (Bytes{0x45, 0x48, 0xA0, 0x00}));
  Bytes d = nvtest::EncodeFloat(0.1, 8);
  double read = 0;
  ASSERT_EQ(ReadFloat(&read, d.data(), d.size(), 8), S_OK);
  // Exact comparison is right here, since 8 bytes carry every bit of the double.
  EXPECT_EQ(read, 0.1);
}

TEST(EbmlWriter, MastersPatchSizesAfterwards) {
  EbmlWriter w;
  w.Open(MkvId::Cluster)
      .Uint(MkvId::Timecode, 16)
      .Open(MkvId::BlockGroup, 8)
      .Binary(MkvId::Block, {0x81, 0x00, 0x00, 0x00})
      .Close()
      .Close();
  EXPECT_EQ(w.openCount(), 0);
  // The Cluster's 18 is 3 bytes of Timecode, 9 of BlockGroup header and 6 of Block. The width of 8
  // given to Open stays in the output even though the size 6 would fit one byte.
  const Bytes expected = {
      0x1F, 0x43, 0xB6, 0x75, 0x92,                    // Cluster, size 18
      0xE7, 0x81, 0x10,                                // Timecode 16
      0xA0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // BlockGroup, reserved 8-byte size 6
      0x06,                                            //
      0xA1, 0x84, 0x81, 0x00, 0x00, 0x00,              // Block
  };
  EXPECT_EQ(w.bytes(), expected);
}

TEST(EbmlWriter, WrongAndUnknownSizesAndGarbage) {
  EbmlWriter w;
  w.Open(MkvId::Cluster).Uint(MkvId::Timecode, 0).CloseUnknown();
  w.Open(MkvId::Tracks, 1).CloseUnknown();
  // The real content is 5 bytes. The claimed 100 is written as it stands, 0x80 | 100 = 0xE4.
  w.Open(MkvId::Info).Uint(MkvId::TimecodeScale, 1).CloseWithSize(100);
  // Header writes only an ID and a size, with no content and nothing to close. ElementWithSize
  // claims 9 bytes but writes the single one given.
  w.Header(MkvId::Segment, 5, 2).ElementWithSize(EbmlId::Void, 9, {0x00});
  w.Garbage(4);
  const Bytes& b = w.bytes();
  const Bytes expected_head = {
      0x1F, 0x43, 0xB6, 0x75, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // unknown
      0xE7, 0x81, 0x00,                                                        //
      0x16, 0x54, 0xAE, 0x6B, 0xFF,                                            // unknown, 1 byte
      0x15, 0x49, 0xA9, 0x66, 0xE4,                                            // size 100
      0x2A, 0xD7, 0xB1, 0x81, 0x01,                                            //
      0x18, 0x53, 0x80, 0x67, 0x40, 0x05,                                      // 2-byte size
      0xEC, 0x89, 0x00,                                                        // Void "size 9"
  };
  ASSERT_EQ(b.size(), expected_head.size() + 4);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(expected_head.size())), expected_head);
  // An ID of at most four bytes has its length marker in the upper half of the first byte, so a
  // byte below 0x10 cannot start one. Readers can therefore never take garbage for an element.
  for (std::size_t i = expected_head.size(); i < b.size(); ++i) EXPECT_LT(b[i], 0x10);
}

TEST(EbmlWriter, MarksAndPlaceholdersSurviveClosing) {
  EbmlWriter w;
  w.Open(MkvId::Segment);
  EbmlWriter::Handle value = w.UintPlaceholder(MkvId::SeekPosition, 4);
  w.Open(MkvId::Cluster);
  EbmlWriter::Handle inCluster = w.Mark();
  w.Uint(MkvId::Timecode, 0).Close();
  w.Close();
  // The patch has the same width as the placeholder, so the sizes already written by Close stay
  // correct.
  w.PatchUint(value, 0x01020304, 4);
  const Bytes& b = w.bytes();
  // Segment header 5 bytes, SeekPosition header 3, value 4, Cluster header 5.
  EXPECT_EQ(w.OffsetOf(value), 8u);
  // 5 + 3 + 4 + 5 = 17. The offsets are asked for after both Close calls, when the size fields in
  // front of the handles are final.
  EXPECT_EQ(w.OffsetOf(inCluster), 17u);
  EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(b[17], MkvId::Timecode);
}

TEST(EbmlWriter, BlockBodies) {
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
    Lacing lacing;
    Bytes expected;
  };
  // Each body starts with the track number as a vint (0x81), the 16-bit timecode 0x0010 and the
  // flags, with the lacing kind added to 0x80. Laced bodies then hold the frame count minus one.
  // Fixed lacing stores no sizes. EBML lacing stores the first size, 3 as 0x83, then the
  // difference 1 - 3 = -2 as 0x80 | (63 - 2) = 0xBD; the last size follows from what remains.
  const Case cases[] = {
      {"no lacing", {{0xAA, 0xBB}}, Lacing::None, {0x81, 0x00, 0x10, 0x80, 0xAA, 0xBB}},
      {"Xiph",
       {Bytes(255, 1), {2}, {3}},
       Lacing::Xiph,
       [] {
         // Xiph sizes are sums of bytes that end with one below 255, so 255 needs 0xFF 0x00 and 1
         // is 0x01. The third frame's size is not written.
         Bytes b = {0x81, 0x00, 0x10, 0x82, 0x02, 0xFF, 0x00, 0x01};
         b.insert(b.end(), 255, 1);
         b.push_back(2);
         b.push_back(3);
         return b;
       }()},
      {"fixed", {{1, 2}, {3, 4}}, Lacing::Fixed, {0x81, 0x00, 0x10, 0x84, 0x01, 1, 2, 3, 4}},
      {"EBML",
       {{1, 2, 3}, {4}, {5, 6}},
       Lacing::Ebml,
       {0x81, 0x00, 0x10, 0x86, 0x02, 0x83, 0xBD, 1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nvtest::BlockBody(1, 16, 0x80, c.frames, c.lacing), c.expected);
  }
}

TEST(MatroskaFile, LayoutPointsAtTheElements) {
  nvtest::MatroskaFileLayout layout;
  const Bytes file = nvtest::BuildMatroskaFile(nvtest::MinimalFileSpec(), &layout);
  EXPECT_EQ(layout.fileSize, file.size());
  auto idAt = [&file](std::uint64_t pos) {
    ElementId id = 0;
    std::uint64_t length = 0;
    EXPECT_EQ(ReadElementId(&id, file.data() + pos, file.size() - pos, &length), S_OK);
    return id;
  };
  EXPECT_EQ(idAt(0), EbmlId::EBML);
  EXPECT_EQ(idAt(layout.segmentPosition), MkvId::Segment);
  EXPECT_EQ(idAt(layout.seekHeadPosition), MkvId::SeekHead);
  EXPECT_EQ(idAt(layout.infoPosition), MkvId::Info);
  EXPECT_EQ(idAt(layout.tracksPosition), MkvId::Tracks);
  ASSERT_EQ(layout.clusterPositions.size(), 2u);
  for (std::uint64_t p : layout.clusterPositions) EXPECT_EQ(idAt(p), MkvId::Cluster);
  EXPECT_EQ(idAt(layout.cuesPosition), MkvId::Cues);

  // The EBML header parses with the product's own class.
  std::uint64_t size = 0;
  std::uint64_t length = 0;
  // The EBML ID takes four bytes, so the size field starts at offset 4 and the header's data at 4
  // + length.
  ASSERT_EQ(ReadElementSize(&size, file.data() + 4, file.size() - 4, &length), S_OK);
  CEBML header;
  std::uint64_t needed = 0;
  std::uint64_t consumed = 0;
  // The window is the whole rest of the file; only the size keeps Parse from reading on into the
  // Segment.
  EXPECT_EQ(header.Parse(file.data() + 4 + length, file.size() - 4 - length, size, 4 + length,
                         &needed, &consumed),
            S_OK);
  EXPECT_TRUE(header.m_docType.Equals("matroska"));
}

// An independent demuxer finds every block of the minimal file.
TEST(MatroskaFile, IndependentToolReadsIt) {
  if (std::system("ffprobe -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffprobe";
  const Bytes file = nvtest::BuildMatroskaFile(nvtest::MinimalFileSpec());
  std::string path = nvtest::ProcessTempPath("nv_minimal_file", ".mkv");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  // Closing flushes the buffered bytes, so ffprobe sees the complete file.
  std::fclose(f);
  std::string command = "ffprobe -v error -show_entries packet=stream_index,pts -of csv=p=0 '" +
                        path + "' 2>/dev/null";
  const nvtest::CommandResult probe = nvtest::RunCommand(command);
  ASSERT_NE(probe.status, -1);
  const std::string& out = probe.out;
  EXPECT_EQ(probe.status, 0);
  std::remove(path.c_str());
  // Each line is a stream index, counted from 0, and a timestamp, in file order: four packets for
  // the first stream and two for the second.
  EXPECT_EQ(out, "0,0\n1,0\n0,40\n0,1000\n1,1000\n0,1040\n");
}

}  // namespace
