// The drawn picture: libass renders the subtitle track from what the splitter's pin gives (the
// SUBTITLEINFO header of the connected ASS type, the samples with their times, the fonts handed out
// by IMkvAttachments), and the frames must equal those ffmpeg's subtitles filter draws from the
// original file with its attachments (tests/subtitles/make_media.sh, NAME.frames.rgb), at the
// frames of subtitles_frames.txt: the overlap of two events, single events, an empty screen.
// Both are blended on black RGB24 the way that filter blends (8-bit coverage times the colour's
// opacity, then ((0x1010101 - a) * dst + a * src) >> 24 per channel), both with libass's simple
// shaping, the level that filter sets.
#include <ass/ass.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matroska/attachments.h"
#include "platform/com/attachment_interface.h"
#include "platform/com/formats.h"
#include "platform/com/uuids.h"
#include "platform/comrt/comrt.h"
#include "tests/player/player_fixture.h"
#include "tests/subtitles/styled_media.h"

namespace nvtest {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::size_t kFrameBytes = kWidth * kHeight * 3;

std::vector<int> FrameNumbers() {
  std::vector<int> frames;
  std::ifstream in(std::string(NV_SOURCE_DIR) + "/tests/subtitles/subtitles_frames.txt");
  for (int n; in >> n;) frames.push_back(n);
  return frames;
}

void Blend(const ASS_Image* image, std::vector<BYTE>* frame) {
  for (; image != nullptr; image = image->next) {
    const std::uint32_t c = image->color;
    const unsigned opacity = 255 - (c & 0xFF);
    if (opacity == 0) continue;
    const unsigned alpha = (0x10307 * opacity + 0x3) >> 8;
    const unsigned rgb[3] = {c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF};
    for (int y = 0; y < image->h; ++y) {
      const int fy = image->dst_y + y;
      if (fy < 0 || fy >= kHeight) continue;
      for (int x = 0; x < image->w; ++x) {
        const int fx = image->dst_x + x;
        if (fx < 0 || fx >= kWidth) continue;
        const unsigned a = image->bitmap[y * image->stride + x] * alpha;
        BYTE* p = frame->data() + (static_cast<std::size_t>(fy) * kWidth + fx) * 3;
        for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>(((0x1010101 - a) * p[k] + a * rgb[k]) >> 24);
      }
    }
  }
}

class LibassRenderTest : public PlayerGraphTest {
 protected:
  std::string MediaDir() override { return StyledMediaDir(); }
};

TEST_F(LibassRenderTest, WhatThePinGivesDrawsTheFramesFfmpegDraws) {
  const std::vector<int> frames = FrameNumbers();
  ASSERT_FALSE(frames.empty());
  for (const char* file : {"styled_mm.mkv", "styled_ff.mkv"}) {
    SCOPED_TRACE(file);
    const std::vector<BYTE> expected = ReadFileBytes(StyledMediaDir() + "/" + file + ".frames.rgb");
    ASSERT_EQ(expected.size(), frames.size() * kFrameBytes);

    const std::vector<SinkEvent> samples = PlaySubtitlesFrom(file, 0);
    ASSERT_NE(playback, nullptr);
    CSinkFilter* sink = Sink(u"Subtitle");
    ASSERT_NE(sink, nullptr);
    const CMediaType type = sink->ConnectionType();
    ASSERT_EQ(type.subtype, MEDIASUBTYPE_ASS);
    ASSERT_EQ(type.formattype, FORMAT_SubtitleInfo);
    ASSERT_GE(type.cbFormat, sizeof(SUBTITLEINFO));
    DWORD offset = 0;
    std::memcpy(&offset, type.pbFormat, sizeof offset);
    ASSERT_LE(offset, type.cbFormat);

    ASS_Library* library = ass_library_init();
    ASSERT_NE(library, nullptr);
    // The fonts: every attachment of a font type, as the subtitles filter adds them.
    IMkvAttachments* attachments = Query<IMkvAttachments>(IID_IMkvAttachments);
    ASSERT_NE(attachments, nullptr);
    DWORD count = 0;
    ASSERT_EQ(attachments->GetAttachmentCount(&count), S_OK);
    int fonts = 0;
    for (DWORD i = 0; i < count; ++i) {
      LPWSTR name = nullptr, mediaType = nullptr;
      ULONGLONG size = 0;
      ASSERT_EQ(attachments->GetAttachmentInfo(i, &name, &mediaType, nullptr, nullptr, &size), S_OK);
      std::string narrowName, narrowType;
      for (const WCHAR* p = name; *p != 0; ++p) narrowName += static_cast<char>(*p);
      for (const WCHAR* p = mediaType; *p != 0; ++p) narrowType += static_cast<char>(*p);
      CoTaskMemFree(name);
      CoTaskMemFree(mediaType);
      if (!IsFontMediaType(narrowType)) continue;
      std::vector<BYTE> data(size);
      ASSERT_EQ(attachments->ReadAttachment(i, data.data(), size), S_OK);
      ass_add_font(library, narrowName.c_str(), reinterpret_cast<char*>(data.data()), static_cast<int>(size));
      ++fonts;
    }
    attachments->Release();
    EXPECT_GE(fonts, 1);
    ASS_Renderer* renderer = ass_renderer_init(library);
    ASSERT_NE(renderer, nullptr);
    ass_set_frame_size(renderer, kWidth, kHeight);
    // The subtitles filter draws with libass's simple shaping; so does this renderer.
    ass_set_shaper(renderer, ASS_SHAPING_SIMPLE);
    ass_set_fonts(renderer, nullptr, nullptr, ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    ASS_Track* track = ass_new_track(library);
    ass_process_codec_private(track, reinterpret_cast<char*>(type.pbFormat + offset),
                              static_cast<int>(type.cbFormat - offset));
    int events = 0;
    for (const SinkEvent& e : samples) {
      ass_process_chunk(track, reinterpret_cast<char*>(const_cast<BYTE*>(e.data.data())), static_cast<int>(e.data.size()),
                        e.rtStart / 10000, (e.rtStop - e.rtStart) / 10000);
      ++events;
    }
    EXPECT_EQ(events, 3);

    int drawn = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      std::vector<BYTE> frame(kFrameBytes, 0);
      int changed = 0;
      Blend(ass_render_frame(renderer, track, frames[f] * 40LL, &changed), &frame);
      const std::vector<BYTE> want(expected.begin() + static_cast<std::ptrdiff_t>(f * kFrameBytes),
                                   expected.begin() + static_cast<std::ptrdiff_t>((f + 1) * kFrameBytes));
      std::size_t differing = 0;
      std::size_t first = 0;
      for (std::size_t i = 0; i < kFrameBytes; ++i) {
        if (frame[i] != want[i] && differing++ == 0) first = i;
      }
      EXPECT_EQ(differing, 0u) << "frame " << frames[f] << ": bytes that differ, the first at x=" << (first / 3) % kWidth
                               << " y=" << first / 3 / kWidth;
      for (const BYTE b : frame) {
        if (b != 0) {
          ++drawn;
          break;
        }
      }
    }
    EXPECT_GE(drawn, 5) << "frames with subtitles on them";
    ass_free_track(track);
    ass_renderer_done(renderer);
    ass_library_done(library);
    Close();
  }
}

}  // namespace
}  // namespace nvtest
