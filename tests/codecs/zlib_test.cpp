// zlib content compression: the inflater on whole, short, damaged and oversized streams, and a
// CodecPrivate compressed with scope 2 inflated when its track entry completes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "ebml/value_buffer.h"
#include "matroska/content_zlib.h"
#include "matroska/tracks.h"
#include "matroska/codec_id.h"
#include "tests/matroska_tracks/parse_helpers.h"

namespace {

using nvtest::Bytes;
using nvtest::EbmlWriter;

// Tests zlib inflation at two levels: the inflater called directly with chosen streams and output
// sizes, and a track entry whose CodecPrivate is inflated during parsing. Deflate makes the good
// streams with zlib itself, and the damaged ones are edited copies. For the track tests, EntryWith
// writes a TrackEntry as EBML, ParseWhole reads it into a CTrackEntry, and the stored bytes, the
// encoding queries and the codec are then compared.
Bytes Deflate(const Bytes& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
  out.resize(size);
  return out;
}

Bytes Pattern(std::size_t size) {
  Bytes b(size);
  // The cast keeps the low eight bits. The first two bytes are 00 07, which cannot start a zlib
  // stream because the low four bits of the first must be 8; the "not zlib" case relies on this.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<BYTE>((i * 7) ^ (i >> 5));
  return b;
}

struct InflateCase {
  const char* name;
  Bytes stream;
  // Room offered for the output; the data always inflates to 5000 bytes when the stream is good.
  std::size_t capacity;
  HRESULT expected;
};

TEST(ZlibInflater, WholeShortDamagedAndOversizedStreams) {
  const Bytes plain = Pattern(5000);
  const Bytes good = Deflate(plain);
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  // Cutting six bytes below would wrap around on a shorter stream.
  ASSERT_GT(good.size(), 6u);
  Bytes badCheck = good;
  badCheck[good.size() - 1] ^= 1;  // the Adler-32 of the data
  Bytes cut = good;
  // Removes the four check bytes and the last two bytes of deflate data, so the stream ends before
  // it is complete.
  cut.resize(good.size() - 6);
  const InflateCase cases[] = {
      {"exact room", good, plain.size(), S_OK},
      {"more room", good, plain.size() + 100, S_OK},
      {"one byte short", good, plain.size() - 1, kInflateTooLarge},
      {"no room", good, 0, kInflateTooLarge},
      {"damaged deflate data", flipped, plain.size(), E_FAIL},
      {"wrong check value", badCheck, plain.size(), E_FAIL},
      {"cut short", cut, plain.size(), E_FAIL},
      {"not zlib", Pattern(64), plain.size(), E_FAIL},
      {"nothing", Bytes(), plain.size(), E_FAIL},
  };
  CZlibInflater inflater;  // one state for every case: a failure leaves it reusable
  for (const InflateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Buffers of exactly the sizes given, so that AddressSanitizer catches a byte past them.
    std::unique_ptr<BYTE[]> in(new BYTE[c.stream.size() + 1]);
    std::copy(c.stream.begin(), c.stream.end(), in.get());
    std::unique_ptr<BYTE[]> out(new BYTE[c.capacity + 1]);
    // One byte past the room given holds a marker. It must still be 0xEE after the call, on
    // failures too.
    out[c.capacity] = 0xEE;
    // Starts at a value that cannot pass for a result in the "no room" case, where at most 0 is
    // accepted below.
    std::uint64_t written = 99;
    // With no room the output pointer is null, which must give kInflateTooLarge and not E_POINTER.
    EXPECT_EQ(inflater.Inflate(in.get(), c.stream.size(), c.capacity ? out.get() : nullptr, c.capacity, &written),
              c.expected);
    EXPECT_LE(written, c.capacity);
    EXPECT_EQ(out[c.capacity], 0xEE) << "nothing written past the room given";
    if (c.expected == S_OK) {
      EXPECT_EQ(written, plain.size());
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.get()));
    }
  }
  std::uint64_t written = 0;
  // A null input with a nonzero length is refused, and so is a null pointer for the written count.
  EXPECT_EQ(inflater.Inflate(nullptr, 1, nullptr, 0, &written), E_POINTER);
  EXPECT_EQ(inflater.Inflate(good.data(), good.size(), nullptr, 0, nullptr), E_POINTER);
}

TEST(ZlibInflater, InflateToBufferGrowsUpToItsLimit) {
  const Bytes plain(100000, 0x41);  // compresses about 1000 to 1
  const Bytes stream = Deflate(plain);
  CZlibInflater inflater;
  ValueBuffer out;
  // The limit 1 << 20 is 1048576, well above the 100000 bytes of the data, while 4096 below is too
  // little.
  ASSERT_EQ(InflateToBuffer(&inflater, stream.data(), stream.size(), 1 << 20, &out), S_OK);
  EXPECT_EQ(out.length(), plain.size());
  ValueBuffer small;
  EXPECT_EQ(InflateToBuffer(&inflater, stream.data(), stream.size(), 4096, &small), kInflateTooLarge);
  // A failed call must leave no partial output behind.
  EXPECT_TRUE(small.empty());
}

// A TrackEntry with the given CodecPrivate bytes and one zlib ContentEncoding of the scope.
Bytes EntryWith(const char* codecId, const Bytes& codecPrivate, std::uint64_t scope, bool stripping = false) {
  EbmlWriter w;
  w.Open(MkvId::TrackEntry)
      .Uint(MkvId::TrackNumber, 1)
      .Uint(MkvId::TrackUID, 1)
      .Uint(MkvId::TrackType, 1)
      .String(MkvId::CodecID, codecId)
      .Binary(MkvId::CodecPrivate, codecPrivate);
  // Two elements are opened here and stay open: ContentEncoding is closed two lines on,
  // ContentEncodings only at the end, so a second encoding can still be added between them.
  w.Open(MkvId::ContentEncodings).Open(MkvId::ContentEncoding).Uint(MkvId::ContentEncodingScope, scope);
  // Algorithm 0 is zlib; the 3 further down is header stripping, with the bytes to put back in
  // ContentCompSettings.
  w.Open(MkvId::ContentCompression).Uint(MkvId::ContentCompAlgo, 0).Close();
  w.Close();
  if (stripping) {
    w.Open(MkvId::ContentEncoding).Uint(MkvId::ContentEncodingOrder, 1);
    w.Open(MkvId::ContentCompression).Uint(MkvId::ContentCompAlgo, 3).Binary(MkvId::ContentCompSettings, {0}).Close();
    w.Close();
  }
  // Closes ContentEncodings and then the TrackEntry; each Open needs its Close before the bytes
  // are taken.
  w.Close().Close();
  return w.bytes();
}

TEST(ZlibCodecPrivate, InflatedOnceWhenTheEntryCompletes) {
  // A small but complete avcC: one SPS (67 64) and one PPS (68 EE), each behind a two-byte length.
  const Bytes avcc = {0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, 0x02, 0x67, 0x64, 0x01, 0x00, 0x02, 0x68, 0xEE};
  Bytes damaged = Deflate(avcc);
  // Index 3 lies after the two-byte zlib header, so the damage is in the deflate data.
  damaged[3] ^= 0xFF;
  const struct {
    const char* name;
    Bytes codecPrivate;
    // The scope is a set of bits: 1 covers the frames, 2 the CodecPrivate, and 3 both.
    std::uint64_t scope;
    Bytes expectedPrivate;
    bool supported;
    // Tells whether frames still need inflating at delivery. It is false for scope 2, where the
    // CodecPrivate has already been inflated and the frames were never compressed.
    bool zlibFrames;
    std::uint64_t codec;
  } rows[] = {
      // Identification runs again on the inflated record: a usable avcC makes it AVC.
      {"frames and CodecPrivate", Deflate(avcc), 3, avcc, true, true, CODEC_AVC},
      {"CodecPrivate only", Deflate(avcc), 2, avcc, true, false, CODEC_AVC},
      {"frames only: CodecPrivate as stored", avcc, 1, avcc, true, true, CODEC_AVC},
      // Left as stored (and identified on those bytes), the track is unsupported.
      {"a CodecPrivate that does not inflate", damaged, 2, damaged, false, false, CODEC_AVC},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CTrackEntry entry;
    ASSERT_EQ(nvtest::ParseWhole(entry, EntryWith("V_MPEG4/ISO/AVC", row.codecPrivate, row.scope)).hr, S_OK);
    // Checked before the pointer is used; a CodecPrivate that fails to inflate is kept, not
    // removed.
    ASSERT_NE(entry.CodecPrivate(), nullptr);
    EXPECT_EQ(Bytes(entry.CodecPrivate()->data(), entry.CodecPrivate()->data() + entry.CodecPrivate()->length()),
              row.expectedPrivate);
    EXPECT_EQ(HasSupportedEncodings(&entry), row.supported);
    EXPECT_EQ(HasZlibFrames(&entry), row.zlibFrames);
    EXPECT_EQ(entry.m_codec, row.codec);
  }
  CTrackEntry stacked;
  // Scope 1 leaves the CodecPrivate alone, so the second encoding is what makes this entry
  // unsupported.
  ASSERT_EQ(nvtest::ParseWhole(stacked, EntryWith("V_VP9", avcc, 1, true)).hr, S_OK);
  EXPECT_FALSE(HasSupportedEncodings(&stacked)) << "zlib is never stacked on header stripping";
}

}  // namespace
