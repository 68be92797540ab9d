// The splitter's control interfaces on files built in code, connected in the host graph: the
// feature codes and their refusals, the track information records, the track list with its
// names and selected flags, track switching while stopped (the pins' offered types, the track
// records, the data that reaches the sinks afterwards), position to time, the video queries and
// the subtitle time callback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "filter/mkv_interfaces.h"
#include "filter/track_info.h"
#include "host/sink.h"
#include "matroska/codec_id.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "platform/com/uuids.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/output_queue.h"
#include "tests/support/splitter_graph.h"
#include "tests/support/matroska_file.h"

namespace nvtest {
namespace {

// Small Matroska files are built in memory from track descriptions, opened in a SplitterGraph, and
// the splitter is then called directly through its feature codes and query methods. Video, Audio
// and Subtitle describe tracks, FileWith turns them into a file, and Switch, GetTrackList and
// OfferedSubtypes wrap the calls the tests repeat. Most tests start from FiveTracks, where tracks
// 1, 3 and 5 are selected. A few use a filter without a file, or a single pin and sink, to reach
// states that a playing graph does not hold still.
TrackSpec Video(std::uint64_t number) {
  TrackSpec t;
  t.number = t.uid = number;
  t.type = 1;
  t.codecId = "V_MPEG2";
  t.pixelWidth = 640;
  t.pixelHeight = 360;
  t.displayWidth = 1280;
  t.displayHeight = 720;
  t.frameRate = 25.0;
  t.language = "und";
  return t;
}

// The track number serves as the UID too. Only an AAC track gets codec private data; the
// comparison goes through std::string because two char pointers would compare addresses.
TrackSpec Audio(std::uint64_t number, const char* codecId, std::uint64_t channels, const char* language) {
  TrackSpec t;
  t.number = t.uid = number;
  t.type = 2;
  t.codecId = codecId;
  t.channels = channels;
  t.samplingFrequency = 44100.0;
  t.language = language;
  if (std::string(codecId) == "A_AAC") t.codecPrivate = {0x11, 0x90};
  return t;
}

// Type 0x11 is Matroska's subtitle type, and FileWith looks for it to give the blocks a later
// start and a duration.
TrackSpec Subtitle(std::uint64_t number, const char* language) {
  TrackSpec t;
  t.number = t.uid = number;
  t.type = 0x11;
  t.codecId = "S_TEXT/UTF8";
  t.language = language;
  return t;
}

// Lets a test write the frame sizes of a block in place, as DeliverBlock wants them.
FrameSizeList SizeList(std::initializer_list<std::uint64_t> sizes) {
  FrameSizeList list;
  for (std::uint64_t size : sizes) list.Append(size);
  return list;
}

// Each track's frames have a size of their own (10 x TrackNumber bytes), so that what reaches a
// sink tells which track it came from.
std::size_t FrameSize(std::uint64_t track) { return 10 * track; }

// Three clusters; every track has one block in each, subtitles with a duration.
std::vector<BYTE> FileWith(const std::vector<TrackSpec>& tracks) {
  MatroskaFileSpec fileSpec;
  fileSpec.duration = 3000.0;
  fileSpec.tracks = tracks;
  // The clusters start at 0, 1000 and 2000 ms, which leaves the last one 1000 ms before the end of
  // the 3000 ms duration.
  for (std::uint64_t c = 0; c < 3; ++c) {
    ClusterSpec cluster;
    cluster.timecode = c * 1000;
    for (const TrackSpec& t : tracks) {
      BlockSpec block;
      block.track = t.number;
      // Block times are relative to the cluster, so subtitles start at 100, 1100 and 2100 ms and
      // the other tracks at 0, 1000 and 2000 ms. The expected times in the tests further down rest
      // on these numbers.
      block.timecode = static_cast<std::int16_t>(t.type == 0x11 ? 100 : 0);
      // One frame per block, filled with the track number: track 3 gives 30 bytes of value 3.
      block.frames = {Bytes(FrameSize(t.number), static_cast<BYTE>(t.number))};
      if (t.type == 0x11) {
        // A SimpleBlock has no place for a duration, so a subtitle block has to sit in a
        // BlockGroup.
        block.inGroup = true;
        block.duration = 500;
      }
      cluster.blocks.push_back(block);
    }
    fileSpec.clusters.push_back(cluster);
  }
  return BuildMatroskaFile(fileSpec);
}

// Video 1, audio 2 (AC-3, 6 channels, eng), audio 3 (AAC, 2 channels, jpn), subtitle 4 (eng),
// subtitle 5 (jpn). With subtitles enabled the default choice takes 1, 3 and 5.
std::vector<TrackSpec> FiveTracks() {
  return {Video(1), Audio(2, "A_AC3", 6, "eng"), Audio(3, "A_AAC", 2, "jpn"), Subtitle(4, "eng"),
          Subtitle(5, "jpn")};
}

// Sends the request by way of SetFeature, as an outside caller does. In the cases here -2 keeps
// the current track of a kind, and a positive number asks for that track.
HRESULT Switch(CMkvSplitter* filter, LONG video, LONG audio, LONG subtitle) {
  SwitchRequest request{7, 1, video, audio, subtitle};
  return filter->SetFeature(kSetFeatureSwitchTracks, &request);
}

// A copy of one list entry that can be compared as a whole and stays valid after the splitter
// frees its list.
struct ListedTrack {
  DWORD number;
  DWORD selected;
  DWORD codec;
  std::string name;      // "-" for null
  std::string language;  // "-" for null
  bool operator==(const ListedTrack&) const = default;
};

// Lets a failed comparison print readable entries. The stream goes back to decimal after the
// codec, or the numbers that follow would come out in hexadecimal.
std::ostream& operator<<(std::ostream& os, const ListedTrack& t) {
  return os << "{" << t.number << " sel=" << t.selected << " codec=0x" << std::hex << t.codec << std::dec << " "
            << t.name << " " << t.language << "}";
}

// Follows pNext from the first entry to null and copies the strings, so the result no longer
// depends on the list. The program must not be null; callers check that first where it matters.
std::vector<ListedTrack> Listed(const TrackListProgram* program) {
  std::vector<ListedTrack> out;
  for (const TrackListEntry* e = program->pFirstEntry; e != nullptr; e = e->pNext) {
    out.push_back({e->dwTrackNumber, e->dwSelected, e->dwCodec, e->pszName ? e->pszName : "-",
                   e->pszLanguage ? e->pszLanguage : "-"});
  }
  return out;
}

// Uses EXPECT because an ASSERT cannot return from a function with a value; a failed query
// normally shows as the null result. The list stays the splitter's own, so no caller frees it.
TrackListProgram* GetTrackList(CMkvSplitter* filter) {
  TrackListProgram* list = nullptr;
  EXPECT_EQ(filter->GetFeature(kGetFeatureTrackList, &list), S_OK);
  return list;
}

// The subtypes of the types a pin offers, in order.
std::vector<GUID> OfferedSubtypes(CSplitterOutputPin* pin) {
  std::vector<GUID> subtypes;
  for (int i = 0;; ++i) {
    CMediaType type;
    // The end of the types is reported with VFW_S_NO_MORE_ITEMS, which is a success code, so the
    // loop has to compare with S_OK; a test with FAILED would not stop there.
    if (pin->GetMediaType(i, &type) != S_OK) break;
    subtypes.push_back(type.subtype);
  }
  return subtypes;
}

// ---- track switching -------------------------------------------------------------------------

struct SwitchCase {
  const char* name;
  // Handed to Switch as they are; the rows mix track numbers with negative values.
  LONG video, audio, subtitle;
  HRESULT result;
  std::vector<std::uint64_t> selected;  // afterwards, in file order
  // Selected flags of the cached list afterwards, tracks 1 to 5 (the list was built before).
  std::vector<DWORD> listFlags;
};

// All rows start from tracks 1, 3 and 5. S_OK does not mean that something changed: a number that
// names no fitting track also gives S_OK, and only the row with three negative values gives
// S_FALSE. In a list built earlier a switch clears flags but sets none, so AudioAndSubtitle
// selects 1, 2 and 4 while the flags read 1, 0, 0, 0, 0.
const SwitchCase kSwitchCases[] = {
    // The audio pin changes to the AC-3 track; the list's audio entries all read as not selected.
    {"AudioToFirstTrack", -2, 2, -2, S_OK, {1, 2, 5}, {1, 0, 0, 0, 1}},
    {"AudioAlreadySelected", -2, 3, -2, S_OK, {1, 3, 5}, {1, 0, 1, 0, 1}},
    {"AllNegative", -5, -1, -7, S_FALSE, {1, 3, 5}, {1, 0, 1, 0, 1}},
    // -1 takes the first audio track, which is not the selected one.
    {"VideoKeptFirstAudio", 1, -1, -7, S_OK, {1, 2, 5}, {1, 0, 0, 0, 1}},
    {"SubtitleToFirstTrack", -2, -2, 4, S_OK, {1, 3, 4}, {1, 0, 1, 0, 0}},
    {"AudioAndSubtitle", -2, 2, 4, S_OK, {1, 2, 4}, {1, 0, 0, 0, 0}},
    // No track of the kind with that number (or only one of another kind): nothing changes.
    {"NoSuchAudioTrack", -2, 9, -2, S_OK, {1, 3, 5}, {1, 0, 1, 0, 1}},
    {"NumberOfASubtitleTrack", -2, 4, -2, S_OK, {1, 3, 5}, {1, 0, 1, 0, 1}},
};

class SwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, SelectionPinsAndList) {
  const SwitchCase& c = GetParam();
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith(FiveTracks())), S_OK);
  // The rows are written against this starting choice; without it their expectations mean nothing.
  ASSERT_EQ(rig.SelectedTracks(), (std::vector<std::uint64_t>{1, 3, 5}));
  // The query has to come before the switch, because it builds the list. Built afterwards, the
  // list would start from the new selection and the cleared flags could not be seen.
  ASSERT_NE(GetTrackList(rig.filter), nullptr);
  CSplitterOutputPin* audio = rig.Pin(u"Audio");
  ASSERT_NE(audio, nullptr);
  // Taken while the pin still belongs to track 3, for the comparison at the end.
  const std::vector<GUID> aacTypes = OfferedSubtypes(audio);

  EXPECT_EQ(Switch(rig.filter, c.video, c.audio, c.subtitle), c.result);
  EXPECT_EQ(rig.SelectedTracks(), c.selected);
  std::vector<DWORD> flags;
  // This returns the list built above, so the flags show what the switch did to it and not a fresh
  // reading of the tracks.
  for (const ListedTrack& t : Listed(GetTrackList(rig.filter))) flags.push_back(t.selected);
  EXPECT_EQ(flags, c.listFlags);

  // Every selected track feeds the pin of its kind, and that pin describes it.
  CMkvElementParser* engine = rig.filter->Engine();
  for (std::uint64_t number : c.selected) {
    CTrackEntry* track = engine->Segment()->FindTrackEntry(number);
    ASSERT_NE(track, nullptr);
    // Only types 1, 2 and 0x11 occur in this file, so whatever is neither video nor audio is the
    // subtitle track.
    const char16_t* name = track->TrackType() == 1 ? u"Video" : track->TrackType() == 2 ? u"Audio" : u"Subtitle";
    CSplitterOutputPin* pin = rig.Pin(name);
    ASSERT_NE(pin, nullptr);
    // Exactly one: with two pins the blocks would be sent twice, with none they would reach no
    // sink. The index below also needs it.
    ASSERT_EQ(track->m_pins.Count(), 1u) << "track " << number;
    // The track stores its pins by interface, and the cast gives the address of that part of the
    // pin object.
    EXPECT_EQ(track->m_pins[0], static_cast<IMkvOutputPin*>(pin)) << "track " << number;
    EXPECT_EQ(pin->m_trackNumber, number);
    EXPECT_EQ(pin->m_codec, track->Codec());
  }
  for (std::uint64_t number = 1; number <= 5; ++number) {
    CTrackEntry* track = engine->Segment()->FindTrackEntry(number);
    // A deselected track has to let go of its pin; otherwise the old and the new track would both
    // feed it.
    if (!track->m_bSelected) {
      EXPECT_EQ(track->m_pins.Count(), 0u) << "track " << number;
    }
  }

  // The audio pin offers the new track's types only, none of the AAC track's.
  const std::vector<GUID> now = OfferedSubtypes(audio);
  ASSERT_FALSE(now.empty());
  // Decided by the pin's own track and not by the row, so every row that leaves audio at track 3
  // takes the other branch and must offer the same types in the same order.
  if (audio->m_trackNumber == 2) {
    EXPECT_EQ(audio->m_codec, CODEC_AC3);
    EXPECT_EQ(now[0].Data1, 0x2000u);  // the AC-3 wave format tag
    // Every new subtype is held against every old one, since a single AAC type left behind would
    // let a downstream filter agree on the wrong format.
    for (const GUID& g : now) {
      for (const GUID& old : aacTypes) EXPECT_NE(g, old);
    }
  } else {
    EXPECT_EQ(now, aacTypes);
  }
}

// The row's name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchTest, testing::ValuesIn(kSwitchCases),
                         [](const testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

// After a switch the pins carry the new tracks' blocks when the graph runs.
TEST(SwitchPlayback, TheSwitchedTracksReachTheSinks) {
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith(FiveTracks())), S_OK);
  // The switch comes before the graph runs, as it is refused in any other state.
  ASSERT_EQ(Switch(rig.filter, -2, 2, 4), S_OK);
  ASSERT_TRUE(rig.PlayToEnd());
  const struct {
    const char16_t* pin;
    std::uint64_t track;
  } expected[] = {{u"Video", 1}, {u"Audio", 2}, {u"Subtitle", 4}};
  for (const auto& e : expected) {
    CSinkFilter* sink = rig.Sink(e.pin);
    ASSERT_NE(sink, nullptr);
    int samples = 0;
    for (const SinkEvent& event : sink->Events()) {
      // The sink logs other events as well, and those have no sample size to compare.
      if (event.kind != SinkEventKind::Sample) continue;
      ++samples;
      // Subtitle text goes out as stored in the renderers' text type.
      EXPECT_EQ(static_cast<std::size_t>(event.lSize), FrameSize(e.track)) << "track " << e.track;
    }
    // One block per cluster, three clusters.
    EXPECT_EQ(samples, 3) << "track " << e.track;
  }
}

// Switching back restores the first choice; the list, built once, keeps its cleared flags.
TEST(SwitchPlayback, SwitchingBackRestoresTheTypes) {
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith(FiveTracks())), S_OK);
  CSplitterOutputPin* audio = rig.Pin(u"Audio");
  const std::vector<GUID> aacTypes = OfferedSubtypes(audio);
  // Track 2 is selected in between, so that the second switch has something to undo. The same pin
  // object serves all along, which is why the pointer taken above can still be asked.
  ASSERT_EQ(Switch(rig.filter, -2, 2, -2), S_OK);
  ASSERT_EQ(Switch(rig.filter, -2, 3, -2), S_OK);
  EXPECT_EQ(rig.SelectedTracks(), (std::vector<std::uint64_t>{1, 3, 5}));
  EXPECT_EQ(OfferedSubtypes(audio), aacTypes);
  EXPECT_EQ(audio->m_trackNumber, 3u);
}

// Paused and running are both refused with E_NOTIMPL. A refusal must leave the selection and the
// pin as they were, and it does not last: the same request succeeds once the graph has stopped.
TEST(SwitchRefusals, OnlyWhileStopped) {
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith(FiveTracks())), S_OK);
  CFilterGraph* graph = rig.playback->Graph();
  // Without a clock the sinks do not wait for the presentation times, which keeps the test short.
  ASSERT_EQ(graph->SetSyncSource(nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph->Pause()));
  EXPECT_EQ(Switch(rig.filter, -2, 2, -2), E_NOTIMPL);
  ASSERT_TRUE(SUCCEEDED(graph->Run()));
  EXPECT_EQ(Switch(rig.filter, -2, 2, -2), E_NOTIMPL);
  graph->Stop();
  EXPECT_EQ(rig.SelectedTracks(), (std::vector<std::uint64_t>{1, 3, 5}));
  EXPECT_EQ(rig.Pin(u"Audio")->m_trackNumber, 3u);
  EXPECT_EQ(Switch(rig.filter, -2, 2, -2), S_OK);
}

TEST(SwitchRefusals, NullRequestAndNoFile) {
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith(FiveTracks())), S_OK);
  // The null check holds on both ways in, the direct method and the feature code.
  EXPECT_EQ(rig.filter->SwitchProg(nullptr), E_POINTER);
  EXPECT_EQ(rig.filter->SetFeature(kSetFeatureSwitchTracks, nullptr), E_POINTER);

  HRESULT hr = S_OK;
  // This filter never gets an input, so there are no tracks to switch and a valid request fails
  // with E_FAIL. The AddRef takes the reference that the Release below gives back.
  CMkvSplitter* bare = new CMkvSplitter(nullptr, &hr);
  bare->AddRef();
  EXPECT_EQ(Switch(bare, -2, 2, -2), E_FAIL);
  bare->Release();
}

// Without a subtitle pin (subtitles off at the connection) a subtitle switch leaves the kind
// without a selected track; the audio switch in the same request still happens.
TEST(SwitchRefusals, KindWithoutItsPin) {
  SplitterGraph rig;
  GraphOptions options;
  // Has to be set before the file is opened, because the pins are made at the connection.
  options.subtitles = false;
  ASSERT_EQ(rig.OpenBytes(FileWith(FiveTracks()), options), S_OK);
  ASSERT_EQ(rig.SelectedTracks(), (std::vector<std::uint64_t>{1, 3}));
  // The result is S_OK although track 4 has nowhere to go, so a caller cannot tell from it that
  // the subtitle part had no effect.
  EXPECT_EQ(Switch(rig.filter, -2, 2, 4), S_OK);
  EXPECT_EQ(rig.SelectedTracks(), (std::vector<std::uint64_t>{1, 2}));
  // A switch only moves tracks between existing pins; it makes no new one.
  EXPECT_EQ(rig.Pin(u"Subtitle"), nullptr);
}

// ---- the track list ----------------------------------------------------------------------------

TEST(TrackList, NamesLanguagesCodecsAndFlags) {
  SplitterGraph rig;
  std::vector<TrackSpec> tracks = FiveTracks();
  // Not listed: encodings that cannot be undone. Listed without a name: another track type.
  TrackSpec encrypted = Audio(6, "A_AC3", 2, "ger");
  encrypted.encrypted = true;
  TrackSpec other = Subtitle(7, "fre");
  // Type 0x12 is neither video, audio nor subtitle here. The entry keeps its number but has codec
  // 0, no name and no language, although the track itself says "fre".
  other.type = 0x12;
  tracks.push_back(encrypted);
  tracks.push_back(other);
  // Comes after the encrypted track 6 and is still named Audio 3: a track that is left out does
  // not use up a number.
  tracks.push_back(Audio(8, "A_AC3", 2, "fre"));
  ASSERT_EQ(rig.OpenBytes(FileWith(tracks)), S_OK);

  TrackListProgram* list = GetTrackList(rig.filter);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->dwProgramNumber, 1u);
  // Joined with OR, so one comparison shows that all three are zero.
  EXPECT_EQ(list->dwReserved0 | list->dwReserved1 | list->dwReserved2, 0u);
  EXPECT_EQ(list->pNext, nullptr);
  // The expected video codec is read from the engine, and the check below makes sure it is a video
  // codec at all and not an empty value that would match another empty value.
  const std::uint64_t videoCodec = rig.filter->Engine()->Segment()->FindTrackEntry(1)->Codec();
  ASSERT_TRUE(IsVideoCodec(videoCodec));
  const std::vector<ListedTrack> expected = {
      {1, 1, static_cast<DWORD>(videoCodec), "Video", "-"},
      {2, 0, CODEC_AC3, "Audio 1(eng)", "eng"},
      {3, 1, CODEC_AAC, "Audio 2(jpn)", "jpn"},
      {4, 0, CODEC_TEXT, "Subtitle 1(eng)", "eng"},
      {5, 1, CODEC_TEXT, "Subtitle 2(jpn)", "jpn"},
      {7, 0, 0, "-", "-"},
      {8, 0, CODEC_AC3, "Audio 3(fre)", "fre"},
  };
  EXPECT_EQ(Listed(list), expected);
  for (const TrackListEntry* e = list->pFirstEntry; e != nullptr; e = e->pNext) EXPECT_EQ(e->dwReserved, 0u);

  // Built once: a second query hands out the same list.
  EXPECT_EQ(GetTrackList(rig.filter), list);
}

TEST(TrackList, GoesWithTheFile) {
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith(FiveTracks())), S_OK);
  ASSERT_NE(GetTrackList(rig.filter), nullptr);
  rig.playback.reset();  // disconnects the input: the file is released
  // The splitter has dropped its pointer along with the file. Any list pointer taken earlier is
  // dead from here on, and a new query fails with E_POINTER instead of handing out an empty list.
  EXPECT_EQ(rig.filter->TrackList(), nullptr);
  TrackListProgram* list = nullptr;
  EXPECT_EQ(rig.filter->GetFeature(kGetFeatureTrackList, &list), E_POINTER);
}

// One call of MakeTrackName. The index counts from 0 within the kind and is printed one higher, so
// index 2 gives "Audio 3".
struct NameCase {
  const char* name;
  std::uint64_t type;
  int index;
  const char* language;  // null: no language text at all
  std::string expectedName;
  const char* expectedLanguage;  // null: none handed out
};

// Video gets neither number nor language, and any type other than video and audio is named as a
// subtitle. In the long row "Audio 1(" takes 8 characters, which leaves 247 of the 255 for the
// language, so the closing bracket is lost as well.
const NameCase kNameCases[] = {
    {"Video", 1, 0, "eng", "Video", nullptr},
    {"AudioFirst", 2, 0, "eng", "Audio 1(eng)", "eng"},
    {"AudioThird", 2, 2, "ger", "Audio 3(ger)", "ger"},
    {"SubtitleSecond", 0x11, 1, "jpn", "Subtitle 2(jpn)", "jpn"},
    {"OtherTypeNamedSubtitle", 0x12, 0, "fre", "Subtitle 1(fre)", "fre"},
    {"AudioWithoutLanguage", 2, 0, nullptr, "Audio 1", nullptr},
    {"AudioWithEmptyLanguage", 2, 0, "", "Audio 1", nullptr},
    // The name stops at 255 characters; the language copy is whole.
    {"LongLanguage", 2, 0, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                             "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                             "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
     "Audio 1(" + std::string(247, 'x'),
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
};

class TrackNameTest : public testing::TestWithParam<NameCase> {};

// Works on a bare track entry with no file or graph, since only the type and the language matter
// to the name.
TEST_P(TrackNameTest, NameAndLanguage) {
  const NameCase& c = GetParam();
  CTrackEntry track;
  track.m_trackType = c.type;
  if (c.language == nullptr) {
    // A buffer without any text is a different state from one that was given a text of length 0;
    // both must lead to a name without brackets and a null language.
    track.m_language = ValueBuffer();
  } else {
    const std::size_t n = std::strlen(c.language);
    // The length leaves out the terminating zero, as an EBML string is stored by its length.
    ASSERT_EQ(track.m_language.Assign(reinterpret_cast<const BYTE*>(c.language), n, n), S_OK);
  }
  char* name = nullptr;
  char* language = nullptr;
  ASSERT_EQ(MakeTrackName(&track, c.index, &name, &language), S_OK);
  ASSERT_NE(name, nullptr);
  // One side is a std::string, so this compares the text and not the pointers.
  EXPECT_EQ(name, c.expectedName);
  if (c.expectedLanguage == nullptr) {
    EXPECT_EQ(language, nullptr);
  } else {
    ASSERT_NE(language, nullptr);
    EXPECT_STREQ(language, c.expectedLanguage);
    EXPECT_NE(language, c.language);  // a copy of its own
  }
  // Both strings belong to the caller and are released with free. A null language needs no test,
  // because free accepts null.
  std::free(name);
  std::free(language);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackNameTest, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// ---- track information ---------------------------------------------------------------------------

TEST(TrackInfo, RecordsOfTheListedTracks) {
  SplitterGraph rig;
  std::vector<TrackSpec> tracks = FiveTracks();
  // Its record must be missing from the result, so the expected list ends with track 5.
  TrackSpec encrypted = Audio(6, "A_AC3", 2, "ger");
  encrypted.encrypted = true;
  tracks.push_back(encrypted);
  ASSERT_EQ(rig.OpenBytes(FileWith(tracks)), S_OK);

  MkvTrackInfo* head = nullptr;
  ASSERT_EQ(rig.filter->GetFeature(kGetFeatureTrackInfo, &head), S_OK);
  ASSERT_NE(head, nullptr);
  struct Expected {
    DWORD selected;
    ULONGLONG number, type;
    const char* codecId;
    const char* language;
    // Video has five 8-byte fields, four sizes and the frame duration, which makes 40. Audio has
    // two, the sampling frequency and the channels, which makes 16. Subtitles have none.
    DWORD typeInfoSize;
  };
  const Expected expected[] = {
      {1, 1, 1, "V_MPEG2", "und", 40}, {0, 2, 2, "A_AC3", "eng", 16},     {1, 3, 2, "A_AAC", "jpn", 16},
      {0, 4, 0x11, "S_TEXT/UTF8", "eng", 0}, {1, 5, 0x11, "S_TEXT/UTF8", "jpn", 0},
  };
  const MkvTrackInfo* record = head;
  // Walks the expected rows and the linked records side by side; the check for null stops the test
  // when the list is too short, and the one after the loop catches a list that is too long.
  for (const Expected& e : expected) {
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->dwSelected, e.selected);
    EXPECT_EQ(record->ullTrackNumber, e.number);
    EXPECT_EQ(record->ullTrackType, e.type);
    EXPECT_STREQ(record->szCodecId, e.codecId);
    EXPECT_STREQ(record->szLanguage, e.language);
    EXPECT_EQ(record->dwTypeInfoSize, e.typeInfoSize);
    // The pointer is null exactly when the size is 0, so a reader may test either one.
    EXPECT_EQ(record->pTypeInfo == nullptr, e.typeInfoSize == 0);
    record = record->pNext;
  }
  EXPECT_EQ(record, nullptr) << "the encrypted track has no record";

  // pTypeInfo has no type of its own, so the track type decides the cast: the first record is the
  // video track, the second an audio track.
  const auto* video = static_cast<const MkvVideoTrackInfo*>(head->pTypeInfo);
  EXPECT_EQ(video->ullPixelWidth, 640u);
  EXPECT_EQ(video->ullPixelHeight, 360u);
  EXPECT_EQ(video->ullDisplayWidth, 1280u);
  EXPECT_EQ(video->ullDisplayHeight, 720u);
  // In units of 100 ns: 10000000 / 25 frames per second = 400000.
  EXPECT_EQ(video->llFrameDuration, 400000);
  const auto* audio = static_cast<const MkvAudioTrackInfo*>(head->pNext->pTypeInfo);
  EXPECT_EQ(audio->dSamplingFrequency, 44100.0);
  EXPECT_EQ(audio->ullChannels, 6u);

  // Every query makes a new list and frees the one before (the sanitizer build sees a leak or a
  // double free).
  MkvTrackInfo* again = nullptr;
  // After this call head and everything reached through it, including video and audio above, is
  // freed. That is why the checks on the first list come before it.
  ASSERT_EQ(rig.filter->GetTrackInfo(&again), S_OK);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->ullTrackNumber, 1u);
}

// Without a file the direct method answers E_FAIL even for a null pointer, while the feature code
// looks at the pointer first and answers E_POINTER. Callers that tell the two apart depend on this
// order.
TEST(TrackInfo, Refusals) {
  HRESULT hr = S_OK;
  CMkvSplitter* bare = new CMkvSplitter(nullptr, &hr);
  bare->AddRef();
  MkvTrackInfo* head = nullptr;
  EXPECT_EQ(bare->GetTrackInfo(&head), E_FAIL);
  EXPECT_EQ(bare->GetTrackInfo(nullptr), E_FAIL);
  EXPECT_EQ(bare->GetFeature(kGetFeatureTrackInfo, &head), E_FAIL);
  EXPECT_EQ(bare->GetFeature(kGetFeatureTrackInfo, nullptr), E_POINTER);
  bare->Release();
}

// ---- feature codes ---------------------------------------------------------------------------------

class FeatureTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an open
  // file.
  void SetUp() override { ASSERT_EQ(rig.OpenBytes(FileWith(FiveTracks())), S_OK); }
  // Each test gets a rig of its own, so a rate, position or option set in one does not reach the
  // next.
  SplitterGraph rig;
};

// Goes through accepted and refused codes with a valid value, then with null. The pointer is
// checked before the code, so even a code that is otherwise E_NOTIMPL answers E_POINTER for null.
TEST_F(FeatureTest, SetFeatureCodes) {
  DWORD value = 0;
  const struct {
    DWORD type;
    HRESULT result;
  } cases[] = {{0, E_NOTIMPL}, {1, E_NOTIMPL}, {2, E_FAIL}, {18, S_OK}, {22, E_NOTIMPL}, {25, E_NOTIMPL}};
  for (const auto& c : cases) {
    EXPECT_EQ(rig.filter->SetFeature(c.type, &value), c.result) << "type " << c.type;
    EXPECT_EQ(rig.filter->SetFeature(c.type, nullptr), E_POINTER) << "type " << c.type;
  }
  EXPECT_EQ(rig.filter->SetFeature(kSetFeatureSubtitlesEnabled, nullptr), E_POINTER);
  EXPECT_EQ(rig.filter->SetFeature(kSetFeatureSubtitlesEnabled, &value), S_OK);
  // The value passed was 0, which switches subtitles off; 1 switches them on again below.
  EXPECT_EQ(rig.filter->SubtitlesEnabled(), FALSE);
  value = 1;
  EXPECT_EQ(rig.filter->SetFeature(kSetFeatureSubtitlesEnabled, &value), S_OK);
  EXPECT_EQ(rig.filter->SubtitlesEnabled(), TRUE);
  // Only the next file's choice: the subtitle pin of this one stays.
  value = 0;
  EXPECT_EQ(rig.filter->SetFeature(kSetFeatureSubtitlesEnabled, &value), S_OK);
  // The pin was made when this file was opened, so changing the option now must not take it away.
  EXPECT_NE(rig.Pin(u"Subtitle"), nullptr);
}

TEST_F(FeatureTest, GetFeatureCodes) {
  double rate = 0;
  EXPECT_EQ(rig.filter->GetFeature(kGetFeatureRate, &rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  // A value other than the default shows that the query reads the stored rate and not a constant.
  rig.filter->SetPlaybackRate(2.5);
  EXPECT_EQ(rig.filter->GetFeature(kGetFeatureRate, &rate), S_OK);
  EXPECT_EQ(rate, 2.5);
  rig.filter->SetPlaybackRate(1.0);

  LONGLONG position = -1;
  EXPECT_EQ(rig.filter->GetFeature(kGetFeaturePosition, &position), S_OK);
  // The start value of -1 shows that the 0 was really written.
  EXPECT_EQ(position, 0);
  rig.filter->SetCachedPosition(12345);  // the stopped filter's position cache
  EXPECT_EQ(rig.filter->GetFeature(kGetFeaturePosition, &position), S_OK);
  EXPECT_EQ(position, 12345);

  BYTE out[16] = {};
  // Codes without a meaning for reading are refused even with room for an answer; 16 bytes are
  // more than any of the plain values here would need.
  for (DWORD type : {0u, 1u, 3u, 5u, 17u, 19u, 21u, 23u, 24u}) {
    EXPECT_EQ(rig.filter->GetFeature(type, out), E_NOTIMPL) << "type " << type;
  }
  for (DWORD type : {2u, 4u, 18u, 22u, 7u}) EXPECT_EQ(rig.filter->GetFeature(type, nullptr), E_POINTER);
}

// The mastering display and light levels of a video track, which no media type carries: by
// TrackNumber or for the first video track; S_FALSE for a track without them.
TEST(HdrFeature, MasteringAndLightLevels) {
  EbmlWriter colour;
  // Elements nest until they are closed: the first Close ends the mastering data, the second the
  // Colour element. Several coordinates are left out on purpose, to see how missing ones are
  // reported.
  colour.Open(MkvId::Colour)
      .Uint(MkvId::Primaries, 9)
      .Uint(MkvId::MaxCLL, 1000)
      .Uint(MkvId::MaxFALL, 400)
      .Open(MkvId::MasteringMetadata)
      .Float(MkvId::PrimaryRChromaticityX, 0.708)
      .Float(MkvId::PrimaryBChromaticityY, 0.046)
      .Float(MkvId::WhitePointChromaticityX, 0.3127)
      .Float(MkvId::LuminanceMax, 1000.0)
      .Float(MkvId::LuminanceMin, 0.005)
      .Close()
      .Close();
  // The first video track carries no colour data, so that asking for track 0 shows it means the
  // first video track and not the first one that has the data.
  TrackSpec plain = Video(1);
  TrackSpec hdr = Video(3);
  hdr.videoExtra = colour.bytes();
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith({plain, Audio(2, "A_AC3", 2, "eng"), hdr})), S_OK);

  HdrMetadataRecord record{};
  // The caller states the size of its record and the splitter checks it; the last row below shows
  // a smaller one being refused.
  record.cbSize = sizeof record;
  record.dwTrackNumber = 3;
  ASSERT_EQ(rig.filter->GetFeature(kGetFeatureHdrMetadata, &record), S_OK);
  EXPECT_EQ(record.dwTrackNumber, 3u);
  EXPECT_EQ(record.dwFlags, kHdrMastering | kHdrLightLevel);
  EXPECT_EQ(record.dwMaxCLL, 1000u);
  EXPECT_EQ(record.dwMaxFALL, 400u);
  // The first index is the colour, red at 0 and blue at 2, and the second is the coordinate, x at
  // 0 and y at 1.
  EXPECT_EQ(record.primaries[0][0], 0.708);
  EXPECT_EQ(record.primaries[0][1], 0.0);  // not given
  EXPECT_EQ(record.primaries[2][1], 0.046);
  EXPECT_EQ(record.whitePoint[0], 0.3127);
  EXPECT_EQ(record.luminanceMax, 1000.0);
  EXPECT_EQ(record.luminanceMin, 0.005);

  // Track 0 comes back as 1, so the caller learns which track was meant. In the other rows the
  // number stays as it was given, also when the call fails.
  const struct {
    DWORD cbSize, track;
    HRESULT result;
    DWORD trackOut;
  } cases[] = {
      {sizeof record, 0, S_FALSE, 1},   // the first video track gives neither
      {sizeof record, 1, S_FALSE, 1},
      {sizeof record, 2, E_FAIL, 2},    // an audio track
      {sizeof record, 9, E_FAIL, 9},    // no such track
      {sizeof record - 8, 3, E_INVALIDARG, 3},
  };
  for (const auto& c : cases) {
    HdrMetadataRecord r{};
    r.cbSize = c.cbSize;
    r.dwTrackNumber = c.track;
    EXPECT_EQ(rig.filter->GetFeature(kGetFeatureHdrMetadata, &r), c.result) << "track " << c.track;
    EXPECT_EQ(r.dwTrackNumber, c.trackOut) << "track " << c.track;
    // None of these rows finds any data, and the flags must say so, whatever the reason.
    EXPECT_EQ(r.dwFlags, 0u);
  }
  EXPECT_EQ(rig.filter->GetFeature(kGetFeatureHdrMetadata, nullptr), E_POINTER);

  HRESULT hr = S_OK;
  CMkvSplitter* bare = new CMkvSplitter(nullptr, &hr);
  bare->AddRef();
  // The record still has a valid size and track number from the first query, so the failure can
  // come only from the missing file.
  EXPECT_EQ(bare->GetFeature(kGetFeatureHdrMetadata, &record), E_FAIL) << "no file";
  bare->Release();
}

TEST_F(FeatureTest, QueryAndExecFeature) {
  const struct {
    // The supported numbers 1 and 259 are each tested with the numbers on both sides, so a range
    // check in place of an exact match would show.
    DWORD feature;
    HRESULT result;
  } queries[] = {{0, S_FALSE}, {1, S_OK}, {2, S_FALSE}, {258, S_FALSE}, {259, S_OK}, {260, S_FALSE}};
  for (const auto& q : queries) EXPECT_EQ(rig.filter->QueryFeature(q.feature, 7, 9), q.result) << q.feature;

  LONGLONG in = 0, out = -1;
  // These codes are accepted without doing anything: the output still holds -1 afterwards. Unknown
  // codes give S_FALSE, which is a success code, so a caller has to compare with S_OK.
  for (DWORD type : {1u, 3u, 4u, 5u}) EXPECT_EQ(rig.filter->ExecFeature(type, &in, &out), S_OK) << type;
  for (DWORD type : {0u, 6u, 0xFFFFFFFFu}) EXPECT_EQ(rig.filter->ExecFeature(type, &in, &out), S_FALSE) << type;
  EXPECT_EQ(out, -1);
}

// Up to and including the first cluster the time is 0, and from the end of the scanned range
// onwards it is the whole duration: 3000 ms x 10000 = 30000000 units of 100 ns. One byte past the
// first cluster's start there is no answer and the call fails.
TEST_F(FeatureTest, FilePositionToTime) {
  const CSegment* segment = rig.filter->Engine()->Segment();
  // Read from the parsed segment, because the positions depend on how long the headers of the
  // built file turn out.
  const LONGLONG first = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);
  const LONGLONG end = static_cast<LONGLONG>(segment->m_llScanEnd);
  const struct {
    LONGLONG position;
    HRESULT result;
    LONGLONG time;
  } cases[] = {
      {0, S_OK, 0},
      {first, S_OK, 0},
      {first + 1, E_FAIL, -1},
      {end, S_OK, 30000000},  // Duration 3000 ms
      {end + 100, S_OK, 30000000},
  };
  for (const auto& c : cases) {
    LONGLONG time = -1;
    // The call takes its input through a pointer that is not const, while the table is const;
    // hence the cast.
    EXPECT_EQ(rig.filter->ExecFeature(kExecFeatureFilePosToTime, const_cast<LONGLONG*>(&c.position), &time),
              c.result)
        << "position " << c.position;
    // The output is looked at only after success.
    if (c.result == S_OK) {
      EXPECT_EQ(time, c.time) << "position " << c.position;
    }
  }
  LONGLONG time = 0;
  EXPECT_EQ(rig.filter->ExecFeature(kExecFeatureFilePosToTime, nullptr, &time), E_POINTER);
  EXPECT_EQ(rig.filter->ExecFeature(kExecFeatureFilePosToTime, &time, nullptr), E_POINTER);

  HRESULT hr = S_OK;
  CMkvSplitter* bare = new CMkvSplitter(nullptr, &hr);
  bare->AddRef();
  LONGLONG position = 0;
  // With no file open this code answers E_POINTER, unlike the track information and HDR queries,
  // which answer E_FAIL.
  EXPECT_EQ(bare->ExecFeature(kExecFeatureFilePosToTime, &position, &time), E_POINTER);
  bare->Release();
}

// COM requires that asking any interface of an object for IUnknown gives the same pointer. Each
// control interface must also lead back to the filter itself, so that a player holding one of them
// can reach the rest.
TEST_F(FeatureTest, InterfacesOfTheFilter) {
  IUnknown* identity = nullptr;
  ASSERT_EQ(rig.filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  for (const GUID* iid : {&IID_IMkvSplitter, &IID_IMkvSplitterSpecialFeature, &IID_IMKVSplitterNewFeature,
                          &IID_IBD_PGSrc}) {
    IUnknown* part = nullptr;
    ASSERT_EQ(rig.filter->QueryInterface(*iid, reinterpret_cast<void**>(&part)), S_OK);
    ASSERT_NE(part, nullptr);
    IUnknown* back = nullptr;
    ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, identity);
    IBaseFilter* filter = nullptr;
    EXPECT_EQ(part->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    // Every successful QueryInterface adds a reference, so each pointer obtained in the loop is
    // released once.
    if (filter != nullptr) filter->Release();
    back->Release();
    part->Release();
  }
  identity->Release();

  IMkvSplitter* splitter = nullptr;
  ASSERT_EQ(rig.filter->QueryInterface(IID_IMkvSplitter, reinterpret_cast<void**>(&splitter)), S_OK);
  EXPECT_EQ(splitter->SetOption(1, 2, 3), S_OK);
  splitter->Release();
}

// ---- the video queries ---------------------------------------------------------------------------

TEST_F(FeatureTest, VideoBlockTimeAndQueue) {
  // Starts at a value the query never gives, so that the 0 below must have been written by it.
  LONG full = 7;
  EXPECT_EQ(rig.filter->IsVideoQueueFull(&full), S_OK);
  EXPECT_EQ(full, 0);
  EXPECT_EQ(rig.filter->IsVideoQueueFull(nullptr), E_POINTER);
  EXPECT_EQ(rig.filter->GetVideoBlockTime(nullptr), E_POINTER);

  // Asked before the graph stops: the pins forget their timing when they go inactive.
  CFilterGraph* graph = rig.playback->Graph();
  // With no clock the blocks pass as fast as they can be delivered.
  ASSERT_EQ(graph->SetSyncSource(nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph->Run()));
  LONG code = 0;
  ASSERT_EQ(graph->WaitForCompletion(60000, &code), S_OK);
  LONGLONG time = -1;
  EXPECT_EQ(rig.filter->GetVideoBlockTime(&time), S_OK);
  // The third cluster starts at 2000 ms, and 2000 x 10000 = 20000000 units of 100 ns.
  EXPECT_EQ(time, 20000000);  // the last video block, at 2 s
  EXPECT_EQ(rig.filter->IsVideoQueueFull(&full), S_OK);
  EXPECT_EQ(full, 0);  // delivered to the end
  graph->Stop();
}

// The two queries treat a missing video pin differently although both return S_OK: the time is
// left as the caller set it, the queue is reported as not full. A caller therefore has to set the
// time before asking.
TEST(VideoQueries, NoVideoPinLeavesTheTimeAlone) {
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith({Audio(1, "A_AAC", 2, "eng")})), S_OK);
  ASSERT_TRUE(rig.PlayToEnd());
  LONGLONG time = -5;
  EXPECT_EQ(rig.filter->GetVideoBlockTime(&time), S_OK);
  EXPECT_EQ(time, -5);
  LONG full = 3;
  EXPECT_EQ(rig.filter->IsVideoQueueFull(&full), S_OK);
  EXPECT_EQ(full, 0);
}

// The queue counts as full at exactly 100 entries: a video pin whose sink holds the first sample
// (it waits for a clock that never runs) while blocks keep arriving.
TEST(VideoQueries, QueueFullAtExactlyOneHundredEntries) {
  HRESULT hr = S_OK;
  CMkvSplitter* filter = new CMkvSplitter(nullptr, &hr);
  filter->AddRef();
  CMediaType type;
  type.majortype = MEDIATYPE_Video;
  CSplitterOutputPin* pin = nullptr;
  // The pin is made by hand, without a file, so that the test alone decides when a block arrives.
  // The codec and buffer settings that opening a file would supply follow.
  ASSERT_EQ(filter->CreateOutputPin(&type, NV_WIDE("Video"), &pin), S_OK);
  pin->m_codec = CODEC_MPEG2VIDEO;
  // More buffers than the 130 blocks sent below: samples pile up in the queue and keep their
  // buffers, and a smaller pool would make the delivery wait for one.
  pin->m_lBufferCount = 300;
  pin->m_lBufferSize = 4096;
  SinkOptions options;
  options.bPaceToClock = true;
  CSinkFilter* sink = nullptr;
  ASSERT_EQ(CSinkFilter::Create(options, &sink), S_OK);
  ASSERT_EQ(pin->Connect(sink->InputPin(), &type), S_OK);
  // The sink has to accept samples before the pin becomes active and its queue starts to send.
  ASSERT_EQ(sink->Pause(), S_OK);
  ASSERT_EQ(pin->Active(), S_OK);

  const BYTE frame[16] = {};
  // Without this the test would also pass when the count of 100 was skipped in every round.
  bool sawFull = false;
  // Goes well past 100, to leave room for what the queue's thread has already taken out and to see
  // the answer turn back to 0.
  for (int block = 0; block < 130; ++block) {
    // The start times are one second apart and begin at 1 s, in units of 100 ns.
    pin->DeliverBlock(frame, sizeof frame, SizeList({sizeof frame}), nullptr, 0,
                      static_cast<REFERENCE_TIME>(block + 1) * 10000000, 0, TRUE, 0);
    // Read before and after the query; when the two differ, the thread took an entry in between
    // and nobody can say which count the query saw.
    const LONG before = pin->m_pQueue->GetQueueCount();
    LONG full = -1;
    ASSERT_EQ(filter->IsVideoQueueFull(&full), S_OK);
    // Once the queue's thread waits at the sink only the deliveries here change the count.
    if (pin->m_pQueue->GetQueueCount() != before) continue;
    // An exact comparison, not a limit: 99 and 101 entries both give 0.
    EXPECT_EQ(full, before == 100 ? 1 : 0) << "entries " << before;
    sawFull = sawFull || full == 1;
  }
  EXPECT_TRUE(sawFull);

  sink->Stop();  // lets the waiting sample go
  // Has to follow the stop of the sink, because until then the queue's thread is held there and
  // the pin could not finish its queue.
  pin->Inactive();
  filter->ReleaseFile();
  filter->Release();
  sink->Release();
}

// ---- the subtitle callback -------------------------------------------------------------------------

struct CallbackLog {
  // The callback can come from a streaming thread, so writing to the log is guarded.
  std::mutex lock;
  std::vector<SubtitleTimeRecord> records;
  void* context1 = nullptr;
  void* context2 = nullptr;
  HRESULT result = S_OK;
};

// The first context is the log itself, and both contexts are kept so that a test can see them
// arrive unchanged and in order. The record is copied, as the pointer is only good for the length
// of the call.
HRESULT RecordSubtitleTime(void* context1, void* context2, SubtitleTimeRecord* record) {
  auto* log = static_cast<CallbackLog*>(context1);
  std::lock_guard<std::mutex> guard(log->lock);
  log->context1 = context1;
  log->context2 = context2;
  log->records.push_back(*record);
  return log->result;
}

TEST(SubtitleCallback, RecordForEachTime) {
  HRESULT hr = S_OK;
  CMkvSplitter* filter = new CMkvSplitter(nullptr, &hr);
  filter->AddRef();
  CallbackLog log;
  // A success code other than S_OK, so that it can be seen coming back through NotifySubtitleTime.
  log.result = static_cast<HRESULT>(0x1234);
  int marker = 0;
  // Nothing registered: nothing called.
  REFERENCE_TIME t = 90000;
  // No callback is set yet; this is a success and not an error.
  EXPECT_EQ(filter->NotifySubtitleTime(&t), S_OK);
  ASSERT_EQ(filter->SetSubtitleCallback(RecordSubtitleTime, &log, &marker), S_OK);

  // The value is time x 1000 / 9, rounded down: 1 gives 111 and 9 gives 1000. A negative time is
  // dropped without a call. In the last row time x 1000 would be 1.8e19, above the 9.2e18 that
  // fits, while the result of 2e18 does fit, so the calculation must not multiply first in 64
  // bits.
  const struct {
    REFERENCE_TIME time;
    bool called;
    LONGLONG expected;
  } cases[] = {
      {90000, true, 10000000},
      {0, true, 0},
      {1, true, 111},
      {9, true, 1000},
      {-1, false, 0},
      {-90000, false, 0},
      // Far past what time x 1000 holds in 64 bits; the record's value still fits.
      {18000000000000000LL, true, 2000000000000000000LL},
  };
  for (const auto& c : cases) {
    // Each row counts its own calls, so the log starts empty.
    log.records.clear();
    REFERENCE_TIME time = c.time;
    EXPECT_EQ(filter->NotifySubtitleTime(&time), c.called ? log.result : S_OK) << c.time;
    // Stops the test when there is no record, because the lines below read the first one.
    ASSERT_EQ(log.records.size(), c.called ? 1u : 0u) << c.time;
    if (!c.called) continue;
    const SubtitleTimeRecord& r = log.records[0];
    EXPECT_EQ(r.dwReserved, 0u);
    EXPECT_EQ(r.cbSize, 56u);
    EXPECT_EQ(r.llTime, c.expected) << c.time;
    for (BYTE b : r.reserved) EXPECT_EQ(b, 0);
    EXPECT_EQ(log.context1, &log);
    EXPECT_EQ(log.context2, &marker);
  }

  // A null callback switches the notification off.
  ASSERT_EQ(filter->SetSubtitleCallback(nullptr, &log, &marker), S_OK);
  log.records.clear();
  EXPECT_EQ(filter->NotifySubtitleTime(&t), S_OK);
  EXPECT_TRUE(log.records.empty());
  // The time pointer is checked even though no callback is set at this point.
  EXPECT_EQ(filter->NotifySubtitleTime(nullptr), E_POINTER);
  filter->Release();
}

// While the graph plays, the callback hears of every subtitle block before its sample goes out.
TEST(SubtitleCallback, CalledForEverySubtitleBlockWhilePlaying) {
  SplitterGraph rig;
  ASSERT_EQ(rig.OpenBytes(FileWith(FiveTracks())), S_OK);
  CallbackLog log;
  IBD_PGSrc* source = nullptr;
  // Goes through the interface a player would ask for, not through the class, so the registration
  // by that way is covered too.
  ASSERT_EQ(rig.filter->QueryInterface(IID_IBD_PGSrc, reinterpret_cast<void**>(&source)), S_OK);
  ASSERT_EQ(source->SetSubtitleCallback(RecordSubtitleTime, &log, nullptr), S_OK);
  ASSERT_TRUE(rig.PlayToEnd());
  source->Release();

  std::vector<LONGLONG> sampleTimes;
  for (const SinkEvent& e : rig.Sink(u"Subtitle")->Events()) {
    // Scales the sample's start time in the way the notification does, so the two lists can be
    // compared directly.
    if (e.kind == SinkEventKind::Sample) sampleTimes.push_back(e.rtStart * 1000 / 9);
  }
  std::vector<LONGLONG> notified;
  for (const SubtitleTimeRecord& r : log.records) notified.push_back(r.llTime);
  // The blocks lie at 100, 1100 and 2100 ms, that is 1000000, 11000000 and 21000000 units of 100
  // ns; the first becomes 111111111. Fixed numbers here make sure that the comparison below is not
  // between two empty lists.
  EXPECT_EQ(sampleTimes, (std::vector<LONGLONG>{1000000LL * 1000 / 9, 11000000LL * 1000 / 9, 21000000LL * 1000 / 9}));
  // Same values, same order and same count: one call for each sample, none missing or doubled.
  EXPECT_EQ(notified, sampleTimes);
}

}  // namespace
}  // namespace nvtest
