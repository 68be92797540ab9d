// The track preferences of the splitter from the module: set through IMkvSplitter's options or
// read from the settings key at creation, and the default choice they give on the player file
// (English, Japanese and French audio; English and forced French subtitles).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/mkv_interfaces.h"
#include "filter/preferences.h"
#include "filter/property_page_content.h"
#include "platform/comrt/comrt.h"
#include "tests/player/player_fixture.h"

namespace nvtest {
namespace {

// Reasons as DefaultChoiceRecord gives them.
constexpr DWORD kOnly = 1, kPreference = 2, kHeuristic = 4, kAudioLanguage = 5, kForced = 6, kOff = 7;

// A test sets its options on a fresh splitter, opens the file, then reads the result back through
// the filter's interfaces. The helpers release what they query, so no interface reference outlives
// them and Close gives back the fixture's own.
class PreferencesTest : public PlayerGraphTest {
 protected:
  // The options through IMkvSplitter before the file is connected.
  void SetOptions(const std::vector<std::string>& audio, const std::vector<std::string>& subtitles, LONG mode) {
    // Creating the splitter here leaves filter set, and Open then builds its graph around this
    // same instance instead of creating another without the options.
    ASSERT_EQ(CreateSplitter(), S_OK);
    IMkvSplitter* options = Query<IMkvSplitter>(IID_IMkvSplitter);
    ASSERT_NE(options, nullptr);
    // One call carries one code, so a list is built by repeated calls in order of preference:
    // {"de", "fr"} takes two.
    for (const std::string& code : audio) {
      EXPECT_EQ(options->SetOption(kOptionAudioLanguage, PackLanguageCode(code.c_str()), 0), S_OK);
    }
    for (const std::string& code : subtitles) {
      EXPECT_EQ(options->SetOption(kOptionSubtitleLanguage, PackLanguageCode(code.c_str()), 0), S_OK);
    }
    EXPECT_EQ(options->SetOption(kOptionSubtitleMode, mode, 0), S_OK);
    options->Release();
  }

  DefaultChoiceRecord Choice() {
    // Zeroed first, so a failed query gives track 0 and reason 0 in every slot. The checks here
    // are EXPECT because ASSERT needs a function returning void.
    DefaultChoiceRecord record{};
    IMkvSplitterSpecialFeature* features = Query<IMkvSplitterSpecialFeature>(IID_IMkvSplitterSpecialFeature);
    EXPECT_NE(features, nullptr);
    if (features == nullptr) return record;
    EXPECT_EQ(features->GetFeature(kGetFeatureDefaultChoice, &record), S_OK);
    features->Release();
    return record;
  }

  // The enabled entries of the stream menu, by group.
  std::vector<LONG> EnabledEntries() {
    std::vector<LONG> enabled;
    IAMStreamSelect* select = Query<IAMStreamSelect>(kIID_AMStreamSelect);
    // An empty answer is enough here: the caller asserts the size before it indexes.
    if (select == nullptr) return enabled;
    DWORD count = 0;
    select->Count(&count);
    for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
      DWORD flags = 0;
      select->Info(i, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr);
      // The flags are a bit set, so the enabled bit is tested alone. Indices are collected in
      // ascending order, which puts video first, then audio, then subtitles.
      if (flags & AMSTREAMSELECTINFO_ENABLED) enabled.push_back(i);
    }
    select->Release();
    return enabled;
  }
};

TEST_F(PreferencesTest, DefaultChoiceFollowsThePreferences) {
  // Inputs first, then the expected track and reason for audio and subtitles. A subtitle track of
  // 0 means none was chosen, and the reason still tells which rule led there.
  struct Row {
    const char* what;
    std::vector<std::string> audio, subtitles;
    LONG mode;
    DWORD audioTrack, audioReason, subtitleTrack, subtitleReason;
  };
  // The modes used are 0 for unset, 1 for off, 2 for forced only and 4 for always. In the fallback
  // row "de" matches nothing and the two-letter "fr" matches the track marked fre, giving audio
  // track 4 and its forced subtitles, track 6. In the last row "ger" matches no subtitle, so track
  // 5 comes from the heuristic.
  const Row rows[] = {
      {"nothing set: as it always was", {}, {}, 0, 2, kHeuristic, 5, kAudioLanguage},
      {"jpn, forced only: no forced Japanese track", {"jpn"}, {}, 2, 3, kPreference, 0, kForced},
      {"fre, forced only: the forced French track", {"fre"}, {}, 2, 4, kPreference, 6, kForced},
      {"the IETF form, then a fallback", {"de", "fr"}, {}, 2, 4, kPreference, 6, kForced},
      {"no preferred language present", {"ger"}, {}, 0, 2, kHeuristic, 5, kAudioLanguage},
      {"subtitles off", {"jpn"}, {}, 1, 3, kPreference, 0, kOff},
      {"always, preferred subtitle language", {"jpn"}, {"fre", "eng"}, 4, 3, kPreference, 6, kPreference},
      {"always without a match: the old rule", {"jpn"}, {"ger"}, 4, 3, kPreference, 5, kHeuristic},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetOptions(row.audio, row.subtitles, row.mode);
    ASSERT_EQ(Open("player.mkv"), S_OK);
    const DefaultChoiceRecord choice = Choice();
    // The record's arrays are indexed by kind: 0 video, 1 audio, 2 subtitles. The file has one
    // video track, so this part is the same for all rows.
    EXPECT_EQ(choice.dwTrackNumber[0], 1u);
    EXPECT_EQ(choice.dwReason[0], kOnly);
    EXPECT_EQ(choice.dwTrackNumber[1], row.audioTrack);
    EXPECT_EQ(choice.dwReason[1], row.audioReason);
    EXPECT_EQ(choice.dwTrackNumber[2], row.subtitleTrack);
    EXPECT_EQ(choice.dwReason[2], row.subtitleReason);
    // The stream menu shows the same choice (entries: video 0, audio 1-3, subtitles 4-5, none 6).
    const std::vector<LONG> enabled = EnabledEntries();
    // Must stop the test on failure, as enabled[1] is read next.
    ASSERT_GE(enabled.size(), 2u);
    // Tracks count from 1 and menu entries from 0, so audio track 4 is entry 3 and subtitle track
    // 6 is entry 5.
    EXPECT_EQ(enabled[1], static_cast<LONG>(row.audioTrack) - 1);
    // Track 0 has no entry of its own, as 0 - 1 would give -1, so the subtitle entry is compared
    // only when a track was chosen.
    if (row.subtitleTrack != 0) {
      ASSERT_EQ(enabled.size(), 3u);
      EXPECT_EQ(enabled[2], static_cast<LONG>(row.subtitleTrack) - 1);
    }
    // Close releases the filter and sets it to null, so the next row starts on a new splitter that
    // holds none of this row's codes.
    Close();
  }
}

TEST_F(PreferencesTest, OptionsRefuseWhatTheyCannotTake) {
  ASSERT_EQ(CreateSplitter(), S_OK);
  IMkvSplitter* options = Query<IMkvSplitter>(IID_IMkvSplitter);
  ASSERT_NE(options, nullptr);
  struct Row {
    LONG option, value;
    HRESULT expected;
  };
  // A code is packed with one character per byte, the first in the highest byte used: 0x6A706E is
  // "jpn", so 0x6A706E31 is "jpn1" and 0x6A7031 is "jp1". The modes 5 and -1 lie just outside the
  // accepted range.
  const Row rows[] = {
      {kOptionSubtitleMode, 5, E_INVALIDARG},
      {kOptionSubtitleMode, -1, E_INVALIDARG},
      {kOptionAudioLanguage, 0x6A, E_INVALIDARG},        // one letter
      {kOptionAudioLanguage, 0x6A706E31, E_INVALIDARG},  // four characters
      {kOptionSubtitleLanguage, 0x6A7031, E_INVALIDARG},  // a digit
      {kOptionAudioLanguage, 0, S_OK},                    // empties the list
      {7, 123, S_OK},                                     // any other option: accepted, ignored
  };
  for (const Row& row : rows) {
    EXPECT_EQ(options->SetOption(row.option, row.value, 0), row.expected) << row.option << " " << row.value;
  }
  options->Release();
  IMkvSplitterSpecialFeature* features = Query<IMkvSplitterSpecialFeature>(IID_IMkvSplitterSpecialFeature);
  ASSERT_NE(features, nullptr);
  DefaultChoiceRecord record{};
  // The interface can be queried before a file is open; it is the call for the choice that fails.
  EXPECT_EQ(features->GetFeature(kGetFeatureDefaultChoice, &record), E_FAIL) << "no file yet";
  features->Release();
}

// The settings key of the current user, in the store the runtime uses for this run.
void WriteSetting(const WCHAR* name, const WCHAR* text) {
  HKEY key = nullptr;
  // RegCreateKeyExW opens the key when it exists, so several settings can be written one after the
  // other without losing the earlier ones.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Norvane\\MKV Splitter", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            0);
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  // The size of a REG_SZ value is in bytes and includes the terminating null: "Forced" has 6
  // characters, so (6 + 1) * 2 = 14 bytes.
  EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>((length + 1) * sizeof(WCHAR))),
            0);
  RegCloseKey(key);
}

TEST_F(PreferencesTest, ReadFromTheSettingsKeyAtCreation) {
  // Both values must be in the key before Open, which creates the splitter and with it reads the
  // settings. "fra" has to find the track marked fre, the other three-letter code for French, and
  // the space after the comma must not matter.
  WriteSetting(u"AudioLanguages", u"fra, jpn");
  WriteSetting(u"SubtitleMode", u"Forced");
  ASSERT_EQ(Open("player.mkv"), S_OK);
  const DefaultChoiceRecord choice = Choice();
  EXPECT_EQ(choice.dwTrackNumber[1], 4u);
  EXPECT_EQ(choice.dwTrackNumber[2], 6u);
  EXPECT_EQ(choice.dwReason[2], kForced);
}

// What the property page shows of the open file (through the filter's interfaces, as the page
// reads them), and its Apply: the settings written to the key, which the next filter obeys.
TEST_F(PreferencesTest, PropertyPageShowsTheFileAndWritesTheSettings) {
  // The texts below are those of the default choice, so the key must hold no preferences when this
  // splitter is created.
  ASSERT_EQ(Open("player.mkv"), S_OK);
  PropertyPageContent content;
  ASSERT_EQ(DescribeForPropertyPage(filter, &content), S_OK);
  EXPECT_TRUE(content.hasFile);
  // The lines follow the stream menu, with "* " before an enabled entry: here entries 0, 1 and 4.
  // The last line is the entry for no subtitles, which is not a track.
  const std::vector<std::string> tracks = {"* Video: Video [AVC, 320x240] (Default)",
                                           "* Audio: English [AAC, 2 ch] (Default)",
                                           "  Audio: Japanese [AAC, 2 ch] (Default)",
                                           "  Audio: French [AAC, 2 ch] (Default)",
                                           "* Subtitles: English [TEXT] (Default)",
                                           "  Subtitles: French [TEXT] (Default) (Forced)",
                                           "  Subtitles: No subtitles"};
  EXPECT_EQ(content.tracks, tracks);
  const std::vector<std::string> choice = {"video: track 1 (the only track)", "audio: track 2 (codec and size)",
                                           "subtitles: track 5 (language of the audio)"};
  EXPECT_EQ(content.choice, choice);
  const std::vector<std::string> chapters = {"1  00:00:00.000  Opening", "2  00:00:02.000  Middle",
                                             "3  00:00:03.000  Middle detail", "4  00:00:04.500  Ending"};
  EXPECT_EQ(content.chapters, chapters);

  TrackPreferences settings;
  settings.audioLanguages = {"jpn", "fre"};
  settings.subtitleMode = SubtitleMode::Off;
  ASSERT_EQ(WriteTrackPreferences(settings), S_OK);
  // A fresh object, so that what is compared below can only have come from the key.
  TrackPreferences read;
  ReadTrackPreferences(&read);
  EXPECT_EQ(read.audioLanguages, settings.audioLanguages);
  EXPECT_TRUE(read.subtitleLanguages.empty());
  EXPECT_EQ(read.subtitleMode, SubtitleMode::Off);
  EXPECT_EQ(FormatLanguageList(read.audioLanguages), "jpn, fre");
  // Without Close, Open would reuse the existing filter, whose preferences were read when it was
  // created, and the new settings would not show.
  Close();
  ASSERT_EQ(Open("player.mkv"), S_OK);
  const DefaultChoiceRecord next = Choice();
  // Both languages are in the file; jpn stands first in the list, so track 3 wins over the French
  // track 4.
  EXPECT_EQ(next.dwTrackNumber[1], 3u);
  EXPECT_EQ(next.dwReason[1], kPreference);
  EXPECT_EQ(next.dwTrackNumber[2], 0u);
  EXPECT_EQ(next.dwReason[2], kOff);

  // An empty list and an unset mode remove their values.
  ASSERT_EQ(WriteTrackPreferences(TrackPreferences{}), S_OK);
  TrackPreferences cleared;
  // The "x" is a marker: reading leaves a field alone when its value is missing from the key, so
  // its survival shows that the value was removed and not written as an empty text.
  cleared.audioLanguages = {"x"};
  ReadTrackPreferences(&cleared);
  EXPECT_EQ(cleared.audioLanguages, std::vector<std::string>{"x"}) << "no value left to read";
  EXPECT_EQ(cleared.subtitleMode, SubtitleMode::Unset);
}

}  // namespace
}  // namespace nvtest
