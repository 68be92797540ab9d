// Chapters (IAMExtendedSeeking) and the descriptive text (IAMMediaContent) of the splitter from
// the module, against what mkvinfo shows of the same files: the default edition's chapters,
// nested ones flattened, the Info title, the segment-level tags (which mkvmerge writes after the
// clusters); a seek to a chapter's time lands as any seek.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/comrt/comrt.h"
#include "tests/player/player_fixture.h"

namespace nvtest {
namespace {

// Holds a chapter from either side of the comparison, read from the mkvinfo text or asked of the
// splitter, so the two lists can be compared index by index.
struct InfoChapter {
  double seconds;
  std::string name;
};

// Returns what follows the first occurrence of the key, or an empty string when the key is absent.
// The value is cut at its first " at ", so an expected name or title must not contain that text
// itself.
std::string ValueAfter(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return std::string();
  std::string value = line.substr(at + key.size());
  const std::size_t suffix = value.find(" at ");  // mkvinfo -v position suffixes, if any
  if (suffix != std::string::npos) value.erase(suffix);
  return value;
}

// mkvinfo's chapters of the edition flagged default (each time start with the first string after
// it), its Info title and the first TITLE, ARTIST or AUTHOR tag.
struct MkvinfoView {
  std::vector<InfoChapter> chapters;
  std::string title;
  std::string tagTitle, tagAuthor;
};

// Reads the dump line by line, keeping the current edition, chapter and tag name as state between
// lines. A file that can't be opened gives an empty view, which the caller notices by its missing
// chapters.
MkvinfoView ReadMkvinfo(const std::string& path) {
  MkvinfoView view;
  std::ifstream in(path);
  std::string line;
  std::vector<std::vector<InfoChapter>> editions;
  // Runs parallel to editions: both grow on the same line, so index e means the same edition in
  // each.
  std::vector<bool> isDefault;
  // True from a chapter's time start until its first string; further strings of the same chapter
  // are then ignored.
  bool wantString = false;
  std::string tagName;
  while (std::getline(in, line)) {
    if (line.find("+ Edition entry") != std::string::npos) {
      editions.emplace_back();
      isDefault.push_back(false);
    } else if (line.find("+ Edition flag default: 1") != std::string::npos && !isDefault.empty()) {
      isDefault.back() = true;
    } else if (line.find("+ Chapter time start: ") != std::string::npos && !editions.empty()) {
      const std::string t = ValueAfter(line, "+ Chapter time start: ");
      // The fields sit at fixed places, hours at 0, minutes at 3, seconds with their fraction from
      // 6 on: "00:01:02.500000000" gives 0 + 60 + 2.5 = 62.5.
      const double seconds = std::stod(t.substr(0, 2)) * 3600 + std::stod(t.substr(3, 2)) * 60 + std::stod(t.substr(6));
      editions.back().push_back(InfoChapter{seconds, ""});
      wantString = true;
    } else if (line.find("+ Chapter string: ") != std::string::npos && wantString) {
      editions.back().back().name = ValueAfter(line, "+ Chapter string: ");
      wantString = false;
    } else if (line.rfind("| + Title: ", 0) == 0) {
      // The condition is anchored to the start of the line, so the same words deeper in the tree
      // or inside another value don't count as the Info title.
      view.title = ValueAfter(line, "+ Title: ");
    } else if (line.find("+ Name: ") != std::string::npos) {
      tagName = ValueAfter(line, "+ Name: ");
    } else if (line.find("+ String: ") != std::string::npos) {
      const std::string value = ValueAfter(line, "+ String: ");
      // The name comes on an earlier line than its string, hence tagName; the empty() checks let
      // the first non-empty value win.
      if (tagName == "TITLE" && view.tagTitle.empty()) view.tagTitle = value;
      if ((tagName == "ARTIST" || tagName == "AUTHOR") && view.tagAuthor.empty()) view.tagAuthor = value;
    }
  }
  for (std::size_t e = 0; e < editions.size(); ++e) {
    // The first edition is taken provisionally and stands if none is flagged; a flagged one
    // replaces it. With editions A (unflagged) and B (flagged), e = 0 takes A and e = 1 overwrites
    // it with B.
    if (isDefault[e] || (view.chapters.empty() && e == 0)) view.chapters = editions[e];
  }
  return view;
}

// Takes over the BSTR and frees it, so the caller must not use it afterwards. Null gives an empty
// string, and each unit outside ASCII becomes '?'.
std::string Narrow(BSTR text) {
  std::string out;
  for (const OLECHAR* p = text; p != nullptr && *p != 0; ++p) out += static_cast<char>(*p < 128 ? *p : '?');
  SysFreeString(text);
  return out;
}

class MetadataTest : public PlayerGraphTest {
 protected:
  void OpenWithInterfaces(const std::string& file) {
    ASSERT_EQ(Open(file), S_OK);
    seeking = Query<IAMExtendedSeeking>(kIID_AMExtendedSeeking);
    content = Query<IAMMediaContent>(kIID_AMMediaContent);
    ASSERT_NE(seeking, nullptr);
    ASSERT_NE(content, nullptr);
  }
  // The references go before the base class tears down the player. They are null if opening failed
  // early or the test has already released them.
  void TearDown() override {
    if (seeking != nullptr) seeking->Release();
    if (content != nullptr) content->Release();
    PlayerGraphTest::TearDown();
  }
  std::vector<InfoChapter> Markers() {
    std::vector<InfoChapter> markers;
    long count = 0;
    EXPECT_EQ(seeking->get_MarkerCount(&count), S_OK);
    // Marker numbers start at 1, while the returned vector starts at 0.
    for (long i = 1; i <= count; ++i) {
      InfoChapter marker{0, ""};
      EXPECT_EQ(seeking->GetMarkerTime(i, &marker.seconds), S_OK);
      BSTR name = nullptr;
      EXPECT_EQ(seeking->GetMarkerName(i, &name), S_OK);
      marker.name = Narrow(name);
      markers.push_back(marker);
    }
    return markers;
  }

  IAMExtendedSeeking* seeking = nullptr;
  IAMMediaContent* content = nullptr;
};

TEST_F(MetadataTest, ChaptersAndTextAsMkvinfoShowsThem) {
  for (const char* file : {"player.mkv", "tagged.mkv"}) {
    SCOPED_TRACE(file);
    const MkvinfoView expected = ReadMkvinfo(PlayerMediaDir() + "/" + file + ".mkvinfo.txt");
    ASSERT_FALSE(expected.chapters.empty());
    OpenWithInterfaces(file);
    const std::vector<InfoChapter> markers = Markers();
    ASSERT_EQ(markers.size(), expected.chapters.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
      EXPECT_NEAR(markers[i].seconds, expected.chapters[i].seconds, 1e-9) << i;
      EXPECT_EQ(markers[i].name, expected.chapters[i].name) << i;
    }
    BSTR text = nullptr;
    ASSERT_EQ(content->get_Title(&text), S_OK);
    // The Info title takes precedence; the TITLE tag is expected only where the file has no Info
    // title.
    EXPECT_EQ(Narrow(text), expected.title.empty() ? expected.tagTitle : expected.title);
    ASSERT_EQ(content->get_AuthorName(&text), S_OK);
    EXPECT_EQ(Narrow(text), expected.tagAuthor);
    // Released before Close and set to null, so that the next round can store new pointers and
    // TearDown doesn't release these a second time.
    seeking->Release();
    content->Release();
    seeking = nullptr;
    content = nullptr;
    Close();
  }
}

TEST_F(MetadataTest, TextOfThePlayerFile) {
  OpenWithInterfaces("player.mkv");
  BSTR text = nullptr;
  ASSERT_EQ(content->get_Copyright(&text), S_OK);
  EXPECT_EQ(Narrow(text), "2026 Norvane");
  ASSERT_EQ(content->get_Description(&text), S_OK);
  EXPECT_EQ(Narrow(text), "Two audio languages and forced subtitles");
  long caps = 0;
  ASSERT_EQ(seeking->get_ExSeekCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, kExSeekCanSeek | kExSeekMarkerSeek);
  double speed = 0;
  EXPECT_EQ(seeking->get_PlaybackSpeed(&speed), S_OK);
  EXPECT_EQ(speed, 1.0);
}

TEST_F(MetadataTest, WhatIsNotThere) {
  OpenWithInterfaces("tagged.mkv");
  // A non-null start value, never dereferenced, shows that the failing getter itself sets the
  // pointer to null.
  BSTR text = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(content->get_Copyright(&text), VFW_E_NOT_FOUND);
  EXPECT_EQ(text, nullptr);
  HRESULT (STDMETHODCALLTYPE IAMMediaContent::*const unanswered[])(BSTR*) = {
      &IAMMediaContent::get_Rating, &IAMMediaContent::get_BaseURL, &IAMMediaContent::get_LogoURL,
      &IAMMediaContent::get_LogoIconURL, &IAMMediaContent::get_WatermarkURL, &IAMMediaContent::get_MoreInfoURL,
      &IAMMediaContent::get_MoreInfoBannerImage, &IAMMediaContent::get_MoreInfoBannerURL,
      &IAMMediaContent::get_MoreInfoText};
  for (auto get : unanswered) EXPECT_EQ((content->*get)(&text), E_NOTIMPL);
  // Starts non-zero so that the check for 0 proves the call wrote it.
  UINT count = 7;
  EXPECT_EQ(seeking->GetTypeInfoCount(&count), E_NOTIMPL);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(content->Invoke(0, GUID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  double time = 0;
  // Both neighbours of the valid range are tried: 0 lies below the first marker, 3 beyond the last
  // one of this file.
  EXPECT_EQ(seeking->GetMarkerTime(0, &time), E_INVALIDARG);
  EXPECT_EQ(seeking->GetMarkerTime(3, &time), E_INVALIDARG);
  EXPECT_EQ(seeking->GetMarkerTime(1, nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetMarkerName(3, &text), E_INVALIDARG);
  EXPECT_EQ(seeking->get_MarkerCount(nullptr), E_POINTER);
  EXPECT_EQ(content->get_Title(nullptr), E_POINTER);
}

TEST_F(MetadataTest, SeekToAChapterLandsAsAnySeek) {
  OpenWithInterfaces("player.mkv");
  double seconds = 0;
  ASSERT_EQ(seeking->GetMarkerTime(3, &seconds), S_OK);  // "Middle detail", nested
  // Seconds become units of 100 ns, rounded rather than truncated because the product may fall
  // just short of a whole number: 3.0 s gives 30000000.
  LONGLONG position = std::llround(seconds * 1e7), stop = 0;
  ASSERT_EQ(playback->Graph()->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning),
            S_OK);
  long current = 0;
  // Asked before Run, so the answer has to follow from the position just set and not from
  // playback.
  ASSERT_EQ(seeking->get_CurrentMarker(&current), S_OK);
  EXPECT_EQ(current, 3);
  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(playback->Graph()->WaitForCompletion(60000, &code), S_OK);
  const std::vector<SinkEvent> video = Sink(u"Video")->Events();
  ASSERT_GE(video.size(), 2u);
  EXPECT_EQ(video[0].kind, SinkEventKind::NewSegment);
  EXPECT_EQ(video[0].rtStart, 30000000);
  // Sample times count from the segment's start, so 0 means the first picture lies exactly at the
  // chapter.
  EXPECT_EQ(video[1].rtStart, 0) << "the keyframe at the chapter (one per second)";
}

}  // namespace
}  // namespace nvtest
