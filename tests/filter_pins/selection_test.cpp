// The default track choice made at connection, on files built in code: the picture-size and
// audio rankings, subtitles in the chosen audio's language, tracks the builders refuse or whose
// encodings cannot be undone, and a video track without picture size. Also the creation of
// output pins (a name in use) and the connection of a file without a usable track.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine.h"
#include "matroska/tracks.h"
#include "platform/com/uuids.h"
#include "tests/support/splitter_graph.h"
#include "tests/support/matroska_file.h"

namespace nvtest {
namespace {

TrackSpec Video(std::uint64_t number, std::uint64_t width, std::uint64_t height) {
  TrackSpec t;
  t.number = t.uid = number;
  t.type = 1;
  t.codecId = "V_MPEG2";
  t.pixelWidth = width;  // 0: the Video element is incomplete and dropped, no picture size
  t.pixelHeight = height;
  return t;
}

TrackSpec Audio(std::uint64_t number, const char* codecId, std::uint64_t channels, const char* language = "") {
  TrackSpec t;
  t.number = t.uid = number;
  t.type = 2;
  t.codecId = codecId;
  t.channels = channels;
  t.language = language;
  if (std::string(codecId) == "A_AAC") t.codecPrivate = {0x11, 0x90};
  return t;
}

TrackSpec Subtitle(std::uint64_t number, const char* codecId, const char* language) {
  TrackSpec t;
  t.number = t.uid = number;
  t.type = 0x11;
  t.codecId = codecId;
  t.language = language;
  return t;
}

TrackSpec Encrypted(TrackSpec t) {
  t.encrypted = true;
  return t;
}

std::vector<BYTE> FileWith(const std::vector<TrackSpec>& tracks, double duration = 1000.0) {
  MatroskaFileSpec fileSpec;
  fileSpec.duration = duration;
  fileSpec.tracks = tracks;
  ClusterSpec cluster;
  for (const TrackSpec& t : tracks) {
    BlockSpec block;
    block.track = t.number;
    block.frames = {Bytes{0x00, 0x01}};
    cluster.blocks.push_back(block);
  }
  fileSpec.clusters = {cluster};
  return BuildMatroskaFile(fileSpec);
}

struct SelectionCase {
  const char* name;
  std::vector<TrackSpec> tracks;
  bool subtitles;
  std::vector<std::uint64_t> selected;
};

const SelectionCase kSelectionCases[] = {
    {"LargerPictureLaterReplaces", {Video(1, 1280, 720), Video(2, 1920, 1080)}, true, {2}},
    {"SmallerPictureLaterStays", {Video(1, 1920, 1080), Video(2, 1280, 720)}, true, {1}},
    {"EqualPictureFirstStays", {Video(1, 640, 480), Video(2, 640, 480)}, true, {1}},
    // A video track without a Video element ranks below any track with a picture size.
    {"NoPictureSizeLosesToALaterPicture", {Video(1, 0, 0), Video(2, 320, 240)}, true, {2}},
    {"NoPictureSizeNeverReplaces", {Video(1, 320, 240), Video(2, 0, 0)}, true, {1}},
    {"NoPictureSizeAloneIsChosen", {Video(1, 0, 0)}, true, {1}},
    {"AacBeatsMoreChannels", {Audio(1, "A_AC3", 6), Audio(2, "A_AAC", 2)}, true, {2}},
    {"AacWithMoreChannelsReplacesAac", {Audio(1, "A_AAC", 2), Audio(2, "A_AAC", 6)}, true, {2}},
    {"SameChannelsFirstStays", {Audio(1, "A_DTS", 6), Audio(2, "A_AC3", 6)}, true, {1}},
    {"MoreChannelsReplace", {Audio(1, "A_AC3", 2), Audio(2, "A_DTS", 6)}, true, {2}},
    {"AacFirstIsNotReplacedByNonAac", {Audio(1, "A_AAC", 2), Audio(2, "A_DTS", 6)}, true, {1}},
    {"VideoAndAudioTogether", {Video(1, 320, 240), Audio(2, "A_AC3", 2), Video(3, 640, 480)}, true, {2, 3}},
    // Tracks the audio builder refuses are never chosen, whatever their rank would be.
    {"RefusedQuickTimeDoesNotSilenceAc3", {Audio(1, "A_QUICKTIME", 6), Audio(2, "A_AC3", 2)}, true, {2}},
    {"RefusedQuickTimeLaterDoesNotReplace", {Audio(1, "A_AC3", 2), Audio(2, "A_QUICKTIME", 8)}, true, {1}},
    {"RefusedAacProfileDoesNotWin", {Audio(1, "A_AC3", 6), Audio(2, "A_AAC/MPEG4/NOPE", 2)}, true, {1}},
    {"OnlyRefusedAudioChoosesNone", {Video(1, 320, 240), Audio(2, "A_QUICKTIME", 2)}, true, {1}},
    // Opus has a type of its own: chosen like any audio track, by its channels.
    {"OpusIsChosenLikeAnyAudio", {Video(1, 320, 240), Audio(2, "A_OPUS", 2)}, true, {1, 2}},
    {"OpusWithMoreChannelsReplaces", {Audio(1, "A_AC3", 1), Audio(2, "A_OPUS", 2)}, true, {2}},
    // Subtitles: the first, replaced by a later one in the chosen audio's language.
    {"SubtitleInTheAudioLanguage",
     {Audio(1, "A_AC3", 2, "ger"), Subtitle(2, "S_TEXT/UTF8", "eng"), Subtitle(3, "S_TEXT/UTF8", "ger")},
     true,
     {1, 3}},
    {"LastSubtitleInTheAudioLanguageWins",
     {Audio(1, "A_AC3", 2, "ger"), Subtitle(2, "S_TEXT/UTF8", "ger"), Subtitle(3, "S_TEXT/ASS", "ger"),
      Subtitle(4, "S_TEXT/UTF8", "eng")},
     true,
     {1, 3}},
    {"FirstSubtitleWithoutAudio", {Subtitle(1, "S_TEXT/UTF8", "eng"), Subtitle(2, "S_TEXT/UTF8", "ger")}, true,
     {1}},
    {"SubtitlesDisabled", {Audio(1, "A_AC3", 2, "eng"), Subtitle(2, "S_TEXT/UTF8", "eng")}, false, {1}},
    {"RefusedSubtitleInTheAudioLanguageDoesNotReplace",
     {Audio(1, "A_AC3", 2, "eng"), Subtitle(2, "S_TEXT/UTF8", "ger"), Subtitle(3, "S_DVBSUB", "eng")},
     true,
     {1, 2}},
    {"RefusedFirstSubtitleLeavesTheNext",
     {Audio(1, "A_AC3", 2, "eng"), Subtitle(2, "S_KATE", "eng"), Subtitle(3, "S_TEXT/UTF8", "ger")},
     true,
     {1, 3}},
    // Encodings that cannot be undone take a track out of the choice.
    {"EncryptedLargerPictureSkipped", {Encrypted(Video(1, 1920, 1080)), Video(2, 640, 480)}, true, {2}},
    {"EncryptedAacSkipped", {Audio(1, "A_AC3", 2), Encrypted(Audio(2, "A_AAC", 2))}, true, {1}},
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class SelectionTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTest, ChoosesTheExpectedTracks) {
  const SelectionCase& c = GetParam();
  SplitterGraph rig;
  GraphOptions options;
  options.subtitles = c.subtitles;
  ASSERT_EQ(rig.OpenBytes(FileWith(c.tracks), options), S_OK);
  EXPECT_EQ(rig.SelectedTracks(), c.selected);
  // Every selected track got its pin, carrying its TrackNumber.
  ASSERT_EQ(rig.playback->Pins().size(), c.selected.size());
  std::vector<std::uint64_t> pinTracks;
  for (const PlaybackPin& record : rig.playback->Pins()) {
    EXPECT_EQ(record.hrConnect, S_OK);
    pinTracks.push_back(rig.Pin(record.name)->m_trackNumber);
  }
  std::sort(pinTracks.begin(), pinTracks.end());
  EXPECT_EQ(pinTracks, c.selected);
}

INSTANTIATE_TEST_SUITE_P(Tracks, SelectionTest, testing::ValuesIn(kSelectionCases),
                         [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

TEST(ConnectionTest, AFileWithoutAUsableTrackIsRefused) {
  const std::vector<std::vector<TrackSpec>> files = {
      {Encrypted(Video(1, 320, 240)), Encrypted(Audio(2, "A_AC3", 2))},
      {Audio(1, "A_QUICKTIME", 2), Subtitle(2, "S_DVBSUB", "eng")},
  };
  for (const auto& tracks : files) {
    SplitterGraph rig;
    // The input pin's completion fails, so the graph finds no acceptable connection.
    EXPECT_TRUE(FAILED(rig.OpenBytes(FileWith(tracks))));
    EXPECT_EQ(rig.filter->GetPinCount(), 1);  // the input pin only
  }
}

TEST(ConnectionTest, PinsCarryTheFileDurationAndTheirBuilderSettings) {
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith({Video(1, 320, 240), Audio(2, "A_AC3", 2)})), S_OK);
  EXPECT_EQ(rig.filter->FileDuration(), 10000000);  // 1000 ms
  CSplitterOutputPin* audio = rig.Pin(u"Audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->SegmentStop(), 10000000);
  EXPECT_EQ(audio->SeekingDuration(), 10000000);
  EXPECT_TRUE(audio->m_codecId.Equals("A_AC3"));
  EXPECT_EQ(audio->m_lBufferCount, 500);
  EXPECT_EQ(audio->m_lBufferSize, 204800);
  ASSERT_NE(rig.Pin(u"Video"), nullptr);
  EXPECT_EQ(rig.Pin(u"Subtitle"), nullptr);
}

// The file duration (Duration x TimecodeScale / 100) becomes every pin's stream length; a
// Duration whose product leaves the 64-bit range is held at its limit instead of converting out
// of range, and a negative one is no Duration: the length is the end of the last block.
TEST(ConnectionTest, TheFileDurationIsClampedToTheTimeRange) {
  SplitterGraph without;
  ASSERT_EQ(without.OpenBytes(FileWith({Audio(1, "A_AC3", 2)}, 0.0)), S_OK);
  const REFERENCE_TIME fromBlocks = without.filter->FileDuration();
  EXPECT_GE(fromBlocks, 0);
  const struct {
    double duration;
    REFERENCE_TIME expected;
  } cases[] = {{2500.5, 25005000}, {1e30, INT64_MAX}, {-1e30, fromBlocks}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    SplitterGraph rig;
    ASSERT_EQ(rig.OpenBytes(FileWith({Audio(1, "A_AC3", 2)}, c.duration)), S_OK);
    EXPECT_EQ(rig.filter->FileDuration(), c.expected);
    EXPECT_EQ(rig.Pin(u"Audio")->SegmentStop(), c.expected);
  }
}

TEST(ConnectionTest, CreateOutputPinRefusesANameInUse) {
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith({Video(1, 320, 240), Audio(2, "A_AC3", 2)})), S_OK);
  const int pins = rig.filter->GetPinCount();
  CMediaType type;
  type.majortype = MEDIATYPE_Audio;
  CSplitterOutputPin* pin = reinterpret_cast<CSplitterOutputPin*>(1);
  EXPECT_EQ(rig.filter->CreateOutputPin(&type, NV_WIDE("Audio"), &pin), VFW_E_DUPLICATE_NAME);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(rig.filter->GetPinCount(), pins);
  EXPECT_EQ(rig.filter->CreateOutputPin(nullptr, NV_WIDE("Other"), &pin), E_POINTER);
  EXPECT_EQ(rig.filter->CreateOutputPin(&type, nullptr, &pin), E_POINTER);
  EXPECT_EQ(rig.filter->CreateOutputPin(&type, NV_WIDE("Other"), nullptr), E_POINTER);
  EXPECT_EQ(rig.filter->GetPinCount(), pins);
  // A new name makes a new pin at the end of the list.
  ASSERT_EQ(rig.filter->CreateOutputPin(&type, NV_WIDE("Other"), &pin), S_OK);
  EXPECT_EQ(rig.filter->GetPinCount(), pins + 1);
  EXPECT_EQ(rig.filter->GetPin(pins), pin);
  EXPECT_EQ(rig.filter->FindOutputPin(NV_WIDE("Other")), pin);
}

// A pin taken out of the filter lives on while someone holds it, and no track hands it blocks.
TEST(ConnectionTest, ARemovedPinLivesUntilItsLastReference) {
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith({Video(1, 320, 240), Audio(2, "A_AC3", 2)})), S_OK);
  CSplitterOutputPin* audio = rig.Pin(u"Audio");
  ASSERT_NE(audio, nullptr);
  IPin* held = audio;
  held->AddRef();
  ASSERT_EQ(rig.filter->RemoveOutputPin(audio), S_OK);
  EXPECT_EQ(rig.filter->FindOutputPin(NV_WIDE("Audio")), nullptr);
  EXPECT_FALSE(audio->IsConnected());
  for (CTracks* tracks : rig.filter->Engine()->Segment()->m_tracksList) {
    for (CTrackEntry* entry : tracks->m_entries) {
      for (IMkvOutputPin* pin : entry->m_pins) EXPECT_NE(pin, static_cast<IMkvOutputPin*>(audio));
    }
  }
  PIN_INFO info{};
  ASSERT_EQ(held->QueryPinInfo(&info), S_OK);
  if (info.pFilter != nullptr) info.pFilter->Release();
  // The graph's record of the pin holds the other reference; the pin goes with the graph.
  EXPECT_EQ(held->Release(), 1u);
}

}  // namespace
}  // namespace nvtest
