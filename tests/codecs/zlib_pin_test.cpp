// The output pin's zlib path: frames inflated into the samples (past the buffers through the
// large-frame pool), a damaged frame or one past the largest frame dropped alone with a trace
// line, compressed text subtitles and WebM WebVTT cues converted from their plain text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "matroska/content_zlib.h"
#include "matroska/codec_id.h"
#include "platform/os/trace.h"
#include "tests/filter_pins/pin_rig.h"

namespace {

using nvtest::PinRig;
using nvtest::PinRigOptions;
using Frame = std::vector<BYTE>;

// Sends zlib-compressed blocks through a real output pin in a test rig and compares the samples
// that arrive with the plain frames. A test compresses its frames, delivers them as a block
// flagged kBlockFramesZlib, signals the end of stream and then reads the samples. Dropped frames
// are seen from outside in two ways: a missing sample and a line in the trace list, which the
// trace callback fills.
Frame Deflate(const Frame& plain) {
  // compress needs the room available in size and replaces it with the length written, so the
  // worst-case buffer is cut down afterwards.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Frame out(size);
  EXPECT_EQ(compress(out.data(), &size, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
  out.resize(size);
  return out;
}

Frame Pattern(std::size_t size, BYTE seed) {
  Frame f(size);
  // The seed makes frames differ from each other, and i >> 7 shifts the values every 128 bytes.
  // With seed 1, byte 128 is 1 + 384 + 1 = 386, kept as 130.
  for (std::size_t i = 0; i < size; ++i) f[i] = static_cast<BYTE>(seed + i * 3 + (i >> 7));
  return f;
}

// The trace sink is a plain function with no context argument, so its lines go to this one list,
// shared by the whole program; a test clears it before use.
std::vector<std::string>& TraceLines() {
  static std::vector<std::string> lines;
  return lines;
}
void RecordTrace(ULONG, const char* format, va_list args) {
  char line[512];
  // A line longer than 511 characters is cut, not written past the array.
  std::vsnprintf(line, sizeof line, format, args);
  TraceLines().push_back(line);
}

// One block of frames back to back, flagged as zlib streams.
HRESULT DeliverZlib(PinRig& rig, REFERENCE_TIME start, const std::vector<Frame>& frames,
                    REFERENCE_TIME duration = 0) {
  Frame joined;
  std::vector<std::uint64_t> sizes;
  for (const Frame& f : frames) {
    joined.insert(joined.end(), f.begin(), f.end());
    // The sizes are those of the compressed frames, since they mark where each stream ends within
    // the joined bytes.
    sizes.push_back(f.size());
  }
  return rig.pin->DeliverBlock(joined.data(), joined.size(), nvtest::SizeList(sizes), nullptr, 0, start,
                               kBlockFramesZlib, TRUE, duration);
}

// A frame that inflates past the pin's buffers goes through the large-frame pool, as an
// uncompressed one of that size does; one past the largest frame, and a damaged one, are dropped
// alone.
TEST(ZlibPin, FramesAreInflatedAndABadOneIsDroppedAlone) {
  PinRigOptions options;
  // Frames of 3000, 5000 and 700 bytes fit in 8192; those of 9000 and 307200 do not and need the
  // large-frame pool.
  options.bufferSize = 8192;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  TraceLines().clear();
  SetTraceSink(&RecordTrace);

  const Frame a = Pattern(3000, 1), b = Pattern(5000, 2), c = Pattern(700, 3), big = Pattern(9000, 4);
  const Frame bigger = Pattern(300 * 1024, 5);
  Frame damaged = Deflate(b);
  damaged[damaged.size() / 2] ^= 0x5A;
  // Zeros compress very well, so the stream is small and only its inflated size, one byte over the
  // limit, is at fault.
  const Frame huge = Deflate(Frame(static_cast<std::size_t>(CSplitterOutputPin::kMaxFrameBytes) + 1, 0));
  // A dropped frame is not an error for the block: the call still returns S_OK and c, which
  // follows the damaged frame, must arrive.
  EXPECT_EQ(DeliverZlib(rig, 0, {Deflate(a), damaged, Deflate(c)}), S_OK);
  EXPECT_EQ(DeliverZlib(rig, 200000, {Deflate(big), Deflate(b), Deflate(bigger)}), S_OK);
  EXPECT_EQ(DeliverZlib(rig, 400000, {huge, Deflate(bigger)}), S_OK);
  // The stream is ended before the samples are read and the sink is removed, so that both records
  // are complete.
  ASSERT_TRUE(rig.EndOfStream());
  SetTraceSink(nullptr);

  const std::vector<SinkEvent> samples = rig.Samples();
  // Eight frames go in and two are dropped. The order of the rest must hold even where pool frames
  // and ordinary ones alternate.
  ASSERT_EQ(samples.size(), 6u);
  EXPECT_EQ(samples[0].data, a);
  EXPECT_EQ(samples[1].data, c);
  EXPECT_EQ(samples[2].data, big);
  EXPECT_EQ(samples[3].data, b);
  EXPECT_EQ(samples[4].data, bigger);
  EXPECT_EQ(samples[5].data, bigger);
  int dropped = 0;
  for (const std::string& line : TraceLines()) {
    if (line.find("zlib frame of") != std::string::npos) ++dropped;
  }
  EXPECT_EQ(dropped, 2) << "the damaged frame and the one past the largest frame";
}

PinRigOptions TextPin(std::uint64_t codec) {
  PinRigOptions options;
  options.majortype = MEDIATYPE_Subtitle;
  options.subtype = MEDIASUBTYPE_SubtitleText;
  options.name = NV_WIDE("Subtitle");
  options.codec = codec;
  options.bufferSize = 0x20000;
  options.bufferCount = 20;
  return options;
}

// Builds the expected sample: UTF-16 with the low byte first and a two-byte zero at the end, so
// "Hi" is 48 00 69 00 00 00.
Frame Utf16(const std::u16string& text) {
  Frame out;
  for (char16_t c : text) {
    out.push_back(static_cast<BYTE>(c));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

TEST(ZlibPin, CompressedTextAndWebVttCues) {
  const struct {
    const char* name;
    std::uint64_t codec;
    // An SSA block has eight comma-separated fields before its text, and the {\i1} override is
    // removed too. A WebVTT block has an identifier line and a settings line first, either of
    // which may be empty; tags such as <b> stay.
    std::string block;
    bool zlib;
    std::u16string text;
  } rows[] = {
      {"zlib text", CODEC_TEXT, "Hello \xC3\xA9", true, u"Hello \u00E9"},
      {"zlib SSA", CODEC_SSA, "1,0,Default,,0,0,0,,{\\i1}Hi", true, u"Hi"},
      {"WebVTT cue", CODEC_WEBVTT, "cue-1\nalign:start\nFirst <b>cue</b>", false, u"First <b>cue</b>"},
      {"zlib WebVTT cue", CODEC_WEBVTT, "\n\nSecond", true, u"Second"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The codec is fixed when the pin is set up, so each row needs a rig of its own.
    PinRig rig(TextPin(row.codec));
    ASSERT_EQ(rig.hrSetup, S_OK);
    Frame block(row.block.begin(), row.block.end());
    if (row.zlib) block = Deflate(block);
    ASSERT_EQ(rig.pin->DeliverBlock(block.data(), block.size(), nvtest::SizeList({block.size()}), nullptr, 0,
                                    1000, row.zlib ? kBlockFramesZlib : 0, TRUE, 5000000),
              S_OK);
    ASSERT_TRUE(rig.EndOfStream());
    const std::vector<SinkEvent> samples = rig.Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].data, Utf16(row.text));
  }
  PinRig rig(TextPin(CODEC_TEXT));
  // 78 9C is a valid zlib header, but the FF after it selects the reserved deflate block type, so
  // inflating fails in the data.
  Frame garbage = {0x78, 0x9C, 0xFF, 0xFF};
  EXPECT_EQ(rig.pin->DeliverBlock(garbage.data(), garbage.size(), nvtest::SizeList({garbage.size()}), nullptr, 0,
                                  0, kBlockFramesZlib, TRUE, 0),
            S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  EXPECT_TRUE(rig.Samples().empty()) << "a text that does not inflate is dropped";
}

}  // namespace
