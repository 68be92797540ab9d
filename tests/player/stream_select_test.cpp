// IAMStreamSelect of the splitter from the module, on the player file (three audio languages,
// English and forced French subtitles): the menu, and switching a group while stopped and while
// the graph runs.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/comrt/comrt.h"
#include "platform/dshow/mtype.h"
#include "platform/com/evcode.h"
#include "platform/com/uuids.h"
#include "tests/engine_open/oracle.h"
#include "tests/player/player_fixture.h"
#include "tests/support/wait_until.h"

namespace nvtest {
namespace {

// Every character from 128 up becomes '?', so a name can be compared and printed as a plain
// std::string. A null pointer gives an empty string, which lets ReadMenu pass on a name that Info
// left null.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text < 128 ? *text : '?');
  return out;
}

// One menu item, copied by value so that it stays usable after ReadMenu has freed the name and the
// media type. hasType keeps "no type returned" apart from a type whose major type is GUID_NULL.
struct MenuEntry {
  DWORD flags = 0;
  LCID lcid = 0;
  DWORD group = 0;
  std::string name;
  GUID major = GUID_NULL;
  bool hasType = false;
};

// Uses EXPECT and not ASSERT, because a fatal gtest assertion needs a function returning void. An
// entry whose Info call failed is still added, so a position in the result is also the index that
// Info and Enable take.
std::vector<MenuEntry> ReadMenu(IAMStreamSelect* select) {
  std::vector<MenuEntry> menu;
  DWORD count = 0;
  EXPECT_EQ(select->Count(&count), S_OK);
  for (DWORD i = 0; i < count; ++i) {
    MenuEntry entry;
    AM_MEDIA_TYPE* type = nullptr;
    WCHAR* name = nullptr;
    // Both pointers start out non-null, so the checks below show that Info itself wrote null into
    // them. The value 1 is only compared, never dereferenced.
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    IUnknown* unk = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(select->Info(static_cast<LONG>(i), &type, &entry.flags, &entry.lcid, &entry.group, &name, &object, &unk),
              S_OK);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(unk, nullptr);
    entry.name = Narrow(name);
    // The caller owns the returned name and gives it back to the COM task allocator; CoTaskMemFree
    // accepts null.
    CoTaskMemFree(name);
    if (type != nullptr) {
      entry.hasType = true;
      entry.major = type->majortype;
      // This frees the format block along with the structure, so the major type has to be copied
      // first.
      DeleteMediaType(type);
    }
    menu.push_back(entry);
  }
  return menu;
}

// How far a laced frame's time may lie from its packet's: the block interval divided evenly.
constexpr long long kLaceSpread = 50000;

// The index of the packet nearest to time.
std::size_t NearestPacket(const std::vector<ProbePacket>& packets, long long time) {
  // The strict comparison below keeps the earlier of two equally near packets. An empty list also
  // gives 0, which is then no valid index.
  std::size_t best = 0;
  for (std::size_t i = 1; i < packets.size(); ++i) {
    if (std::llabs(packets[i].time - time) < std::llabs(packets[best].time - time)) best = i;
  }
  return best;
}

// ffprobe's packets of one stream of the file.
std::vector<ProbePacket> StreamPackets(const std::string& path, int stream) {
  std::vector<ProbePacket> out;
  const oracle::Json json = oracle::ReadJson(path + ".packets.json");
  const oracle::Json& packets = json["packets"];
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // The JSON holds the packets of all streams in one list; the kept ones stay in its order,
    // which the tests compare index by index with the samples.
    if (static_cast<int>(packets[i]["stream_index"].Num()) != stream) continue;
    // pts_time is a decimal text in seconds and becomes 100 ns units: "0.5" gives 5000000. It is
    // rounded, not cut, because many decimals have no exact double and could land just below the
    // whole number.
    out.push_back(ProbePacket{std::llround(std::stod(packets[i]["pts_time"].Str("0")) * 1e7),
                              static_cast<long long>(packets[i]["size"].Num())});
  }
  return out;
}

// Opens player.mkv anew for each test and holds one IAMStreamSelect reference from SetUp to
// TearDown. A derived fixture must set its options before it calls this SetUp, since the file is
// opened in there.
class StreamSelectTest : public PlayerGraphTest {
 protected:
  void SetUp() override {
    PlayerGraphTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one has to stop by itself
    // before it opens anything.
    if (IsSkipped()) return;
    ASSERT_EQ(Open("player.mkv", pace), S_OK);
    select = Query<IAMStreamSelect>(kIID_AMStreamSelect);
    ASSERT_NE(select, nullptr);
  }
  void TearDown() override {
    // gtest runs TearDown after a skipped or failed SetUp too, and select is still null then.
    if (select != nullptr) select->Release();
    PlayerGraphTest::TearDown();
  }

  // Handed to Open in SetUp, so a change made after that has no effect on the graph.
  bool pace = false;
  IAMStreamSelect* select = nullptr;
};

// The row number in the table below is the index the other tests on this file pass to Enable and
// Info: 0 is the video, 1 to 3 the audio tracks, 4 and 5 the subtitles, 6 the entry that turns
// subtitles off.
TEST_F(StreamSelectTest, MenuListsEveryTrackWithGroupLanguageAndFlags) {
  struct Row {
    DWORD group;
    LCID lcid;
    bool enabled;
    const char* name;
    // Null leaves the major type unchecked, as for the subtitle rows.
    const GUID* major;
  };
  const Row expected[] = {
      {0, 0x0000, true, "Video [AVC, 320x240] (Default)", &MEDIATYPE_Video},
      {1, 0x0409, true, "English [AAC, 2 ch] (Default)", &MEDIATYPE_Audio},  // the first of two alike
      {1, 0x0411, false, "Japanese [AAC, 2 ch] (Default)", &MEDIATYPE_Audio},
      {1, 0x040C, false, "French [AAC, 2 ch] (Default)", &MEDIATYPE_Audio},
      {2, 0x0409, true, "English [TEXT] (Default)", nullptr},  // the chosen audio's language
      {2, 0x040C, false, "French [TEXT] (Default) (Forced)", nullptr},
      {2, 0x0000, false, "No subtitles", nullptr},
  };
  const std::vector<MenuEntry> menu = ReadMenu(select);
  // Fatal, because the loop indexes the expected rows by the menu's size.
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(menu[i].group, expected[i].group);
    EXPECT_EQ(menu[i].lcid, expected[i].lcid);
    // The whole flag word is compared, so an additional bit such as AMSTREAMSELECTINFO_EXCLUSIVE
    // would fail here.
    EXPECT_EQ(menu[i].flags, expected[i].enabled ? AMSTREAMSELECTINFO_ENABLED : 0u);
    EXPECT_EQ(menu[i].name, expected[i].name);
    if (expected[i].major != nullptr) {
      EXPECT_TRUE(menu[i].major == *expected[i].major);
    }
    // The condition is false for the last entry only (6 + 1 == 7): "No subtitles" stands for no
    // track and must come without a type.
    EXPECT_EQ(menu[i].hasType, i + 1 != menu.size()) << "every track entry carries its type";
  }
  // Every out pointer may be left null.
  EXPECT_EQ(select->Info(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(StreamSelectTest, RefusedRequests) {
  DWORD count = 0;
  ASSERT_EQ(select->Count(&count), S_OK);
  EXPECT_EQ(select->Count(nullptr), E_POINTER);
  DWORD flags = 0;
  // Valid indexes run from 0 to count - 1, so -1 and count are the nearest values outside on
  // either side.
  EXPECT_EQ(select->Info(-1, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(select->Info(static_cast<LONG>(count), nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(select->Enable(static_cast<LONG>(count), AMSTREAMSELECTENABLE_ENABLE), E_INVALIDARG);
  // Index 2 is a valid entry, so the refusal here and in the next call comes from the flags and
  // not from the index.
  EXPECT_EQ(select->Enable(2, 0), E_NOTIMPL) << "groups are exclusive: nothing is disabled alone";
  EXPECT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLEALL), E_NOTIMPL);
  EXPECT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK) << "already enabled";
}

// Switches two groups before the first run, plays the file to its end, then switches the subtitles
// once more and plays again on the same graph.
TEST_F(StreamSelectTest, SwitchWhileStoppedThenPlaysTheNewTracks) {
  ASSERT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLE), S_OK);  // Japanese audio
  ASSERT_EQ(select->Enable(6, AMSTREAMSELECTENABLE_ENABLE), S_OK);  // no subtitles
  std::vector<MenuEntry> menu = ReadMenu(select);
  ASSERT_EQ(menu.size(), 7u);
  // 1 is AMSTREAMSELECTINFO_ENABLED. One entry per group is set: the untouched video, Japanese in
  // place of English audio, and "No subtitles" in place of the English text.
  const DWORD enabled[] = {1, 0, 1, 0, 0, 0, 1};
  for (std::size_t i = 0; i < menu.size(); ++i) EXPECT_EQ(menu[i].flags, enabled[i]) << menu[i].name;

  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(playback->Graph()->WaitForCompletion(60000, &code), S_OK);
  ASSERT_EQ(playback->Graph()->Stop(), S_OK);
  const std::string path = PlayerMediaDir() + "/player.mkv";
  // In this file ffprobe's stream index and the menu index agree for the tracks, so stream 2 is
  // the Japanese audio enabled above.
  const std::vector<ProbePacket> japanese = StreamPackets(path, 2);
  const std::vector<SinkEvent> audio = Samples(Sink(u"Audio")->Events());
  // The loop below indexes the packets by sample, so the counts must agree first. Equal counts
  // also show that no sample was dropped or added.
  ASSERT_EQ(audio.size(), japanese.size());
  for (std::size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(audio[i].lSize, japanese[i].size) << i;
    // mkvmerge laces the audio: the pin spreads a block's interval evenly over its frames.
    EXPECT_NEAR(audio[i].rtStart, japanese[i].time, kLaceSpread) << i;
  }
  EXPECT_TRUE(Samples(Sink(u"Subtitle")->Events()).empty());

  // And back: the forced French track.
  ASSERT_EQ(select->Enable(5, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  // Drops what the sink recorded up to now, so that the count below covers the second run alone.
  Sink(u"Subtitle")->ClearEvents();
  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  ASSERT_EQ(playback->Graph()->WaitForCompletion(60000, &code), S_OK);
  ASSERT_EQ(playback->Graph()->Stop(), S_OK);
  const std::vector<SinkEvent> subtitles = Samples(Sink(u"Subtitle")->Events());
  // The French track has just two events, at 0.5 s and 3 s (5000000 and 30000000 in 100 ns units).
  ASSERT_EQ(subtitles.size(), 2u);
  EXPECT_EQ(subtitles[0].rtStart, 5000000);
  EXPECT_EQ(subtitles[1].rtStart, 30000000);
}

class RunningSwitchTest : public StreamSelectTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which passes it to Open. With the sinks held to the clock,
    // the file is still streaming when a test switches; unpaced, it could be over by then.
    pace = true;
    StreamSelectTest::SetUp();
  }
};

// A consumer that takes only the splitter's own text type keeps it when the subtitle track
// changes while streaming: the new track offers that type too, so nothing is refused and no type
// goes downstream.
class OwnTextTypeSwitchTest : public StreamSelectTest {
 protected:
  void SetUp() override {
    pace = true;
    // Like pace, this has to be in place before the base SetUp opens the file.
    accept = [](const CMediaType& mt) -> HRESULT {
      if (mt.majortype == MEDIATYPE_Video || mt.majortype == MEDIATYPE_Audio) return S_OK;
      // S_FALSE refuses a type. Video and audio pass above whatever their subtype, so only the
      // subtitle pin is narrowed to a single type.
      return mt.majortype == MEDIATYPE_Subtitle && mt.subtype == MEDIASUBTYPE_SubtitleText ? S_OK : S_FALSE;
    };
    StreamSelectTest::SetUp();
  }
};

TEST_F(OwnTextTypeSwitchTest, SubtitleSwitchWhileStreamingKeepsTheType) {
  CSinkFilter* sink = Sink(u"Subtitle");
  ASSERT_NE(sink, nullptr);
  // The precondition of the test: had the pin connected with another type, the checks after the
  // switch would say nothing about keeping this one.
  ASSERT_TRUE(sink->ConnectionType().subtype == MEDIASUBTYPE_SubtitleText);
  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  // Five delivered video samples show that the graph is really streaming when the switch comes.
  ASSERT_TRUE(WaitUntil([&] { return Sink(u"Video")->SampleCount() >= 5; }));
  EXPECT_EQ(select->Enable(5, AMSTREAMSELECTENABLE_ENABLE), S_OK);  // French subtitles
  // Read after Enable has returned, so the five further samples awaited next show that streaming
  // went on and did not stall on the switch.
  const std::size_t video = Sink(u"Video")->SampleCount();
  ASSERT_TRUE(WaitUntil([&] { return Sink(u"Video")->SampleCount() >= video + 5; }));
  ASSERT_EQ(playback->Graph()->Stop(), S_OK);
  DWORD flags = 0;
  ASSERT_EQ(select->Info(5, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(flags, AMSTREAMSELECTINFO_ENABLED);
  // Covers the samples from both sides of the switch, since the sink's events are not cleared in
  // between.
  for (const SinkEvent& e : Samples(sink->Events())) EXPECT_FALSE(e.bTypeChanged);
  EXPECT_TRUE(sink->ConnectionType().subtype == MEDIASUBTYPE_SubtitleText);
}

// Plays English audio for about two seconds, switches while running, and lets the file play out.
// The recorded audio events are then split at the last flush and each side is compared with the
// packets of its own track.
TEST_F(RunningSwitchTest, JapaneseAudioFromTheCurrentPositionOn) {
  CSinkFilter* audioSink = Sink(u"Audio");
  CSinkFilter* videoSink = Sink(u"Video");
  ASSERT_NE(audioSink, nullptr);
  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  // Two seconds into the file (the sinks are paced to the clock).
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<SinkEvent> samples = Samples(videoSink->Events());
    // Times are in 100 ns units, so 20000000 is 2 s.
    return !samples.empty() && samples.back().rtStart >= 20000000;
  }));
  const REFERENCE_TIME switchedAt = playback->Graph()->StreamTime();
  ASSERT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  // The switch takes the position somewhere between the two readings of the clock (a busy
  // machine may hold the test's thread off the processor between them).
  const REFERENCE_TIME switchedBy = playback->Graph()->StreamTime();
  LONG code = 0;
  ASSERT_EQ(playback->Graph()->WaitForCompletion(60000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(playback->Graph()->Stop(), S_OK);

  const std::string path = PlayerMediaDir() + "/player.mkv";
  const std::vector<ProbePacket> english = StreamPackets(path, 1);
  const std::vector<ProbePacket> japanese = StreamPackets(path, 2);

  const std::vector<SinkEvent> all = audioSink->Events();
  // Despite its name this holds the samples of the whole run, those after the flush included. That
  // is why it must be the longer list, and why the English comparison stops at the time where the
  // new track begins.
  const std::vector<SinkEvent> before = Samples(all);
  const std::vector<SinkEvent> after = Samples(AfterLastFlush(all));
  ASSERT_FALSE(after.empty());
  ASSERT_LT(after.size(), before.size()) << "the switch flushed the pin once";
  // Before the flush: the English packets from the start. After it: the Japanese packets, in
  // order, from (about) the switch position to the end of the track, with their times in the
  // same segment.
  for (std::size_t i = 0; i < before.size() && before[i].rtStart < after.front().rtStart; ++i) {
    ASSERT_LT(i, english.size());
    EXPECT_EQ(before[i].lSize, english[i].size) << i;
  }
  // The first sample after the flush fixes where in the Japanese track delivery resumed. From
  // there the match must be one to one: if it is packet 90 of 280, exactly 190 samples have to
  // follow.
  const std::size_t first = NearestPacket(japanese, after.front().rtStart);
  ASSERT_EQ(after.size(), japanese.size() - first) << "every packet from the switch on";
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].lSize, japanese[first + i].size) << i;
    EXPECT_NEAR(after[i].rtStart, japanese[first + i].time, kLaceSpread) << i;
  }
  // The start may lie up to 0.5 s after the later clock reading and up to 2 s before the earlier
  // one. With readings of 2.1 s and 2.2 s, anything from 0.1 s to 2.7 s passes.
  EXPECT_LE(after.front().rtStart, switchedBy + 5000000);
  EXPECT_GE(after.front().rtStart, switchedAt - 20000000) << "at most a cluster before the position";
  // The video went on to its end too, in the same segment (NewSegment from 0).
  const std::vector<SinkEvent> video = AfterLastFlush(videoSink->Events());
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(video.front().kind, SinkEventKind::NewSegment);
  EXPECT_EQ(video.front().rtStart, 0);
  // The last video sample has to start at 5.9 s or later, so an audio switch that cut the video
  // short would fail here.
  EXPECT_GE(Samples(video).back().rtStart, 59000000);
}

TEST_F(RunningSwitchTest, SwitchWhilePausedGoesOnFromThePausePosition) {
  CSinkFilter* videoSink = Sink(u"Video");
  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<SinkEvent> samples = Samples(videoSink->Events());
    return !samples.empty() && samples.back().rtStart >= 30000000;
  }));
  ASSERT_EQ(playback->Graph()->Pause(), S_OK);
  // One reading serves both bounds at the end, because the switch is made while the graph is
  // paused; the running test needs a reading on either side of Enable.
  const REFERENCE_TIME pausedAt = playback->Graph()->StreamTime();
  ASSERT_EQ(select->Enable(3, AMSTREAMSELECTENABLE_ENABLE), S_OK);  // French audio
  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(playback->Graph()->WaitForCompletion(60000, &code), S_OK);
  ASSERT_EQ(playback->Graph()->Stop(), S_OK);
  const std::vector<ProbePacket> french = StreamPackets(PlayerMediaDir() + "/player.mkv", 3);
  const std::vector<SinkEvent> after = Samples(AfterLastFlush(Sink(u"Audio")->Events()));
  ASSERT_FALSE(after.empty());
  // Same matching as in the running test: the first sample after the flush picks the packet, and
  // the rest of the French track must follow without a gap.
  const std::size_t first = NearestPacket(french, after.front().rtStart);
  ASSERT_EQ(after.size(), french.size() - first);
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].lSize, french[first + i].size) << i;
  EXPECT_LE(after.front().rtStart, pausedAt + 5000000);
  EXPECT_GE(after.front().rtStart, pausedAt - 20000000);
}

// The format-tag subtype of AC-3 audio.
constexpr GUID kAc3Subtype = GuidFromFourCC(0x2000);

// The control media's five-track file: AC-3 5.1 (track 2) beside the AAC track the default
// choice takes (3), so that a switch changes the audio pin's type.
class TypeChangeTest : public PlayerGraphTest {
 protected:
  // Only makes the media. Each test sets pace and refuseAc3 first and then calls OpenSwitchFile,
  // which builds the graph from them.
  void SetUp() override {
    PlayerGraphTest::SetUp();
    if (IsSkipped()) return;
    dir = MakeMediaInCorpus("tests/filter_controls/make_media.sh", "controls");
    if (dir.empty()) GTEST_SKIP() << "no control media";
  }
  // Builds the graph by hand instead of through Open, because the sinks need options chosen by
  // this fixture. It returns the first failing HRESULT, and the splitter is created only if there
  // is none yet.
  HRESULT OpenSwitchFile() {
    CAsyncFileSource* source = nullptr;
    if (filter == nullptr && FAILED(CreateSplitter())) return E_FAIL;
    HRESULT hr = CAsyncFileSource::CreateFromFile((dir + "/switch.mkv").c_str(), FileSourceOptions(), &source);
    if (FAILED(hr)) return hr;
    hr = CPlaybackGraph::Build(
        source, filter,
        [this](const std::u16string&) {
          // Runs for the sinks while Build works and reads the fixture's fields at that moment, so
          // setting them later changes nothing.
          SinkOptions options;
          options.bPaceToClock = pace;
          if (refuseAc3) {
            // Turns down AC-3 alone, so the default AAC track still connects and only the switch
            // meets the refusal.
            options.accept = [](const CMediaType& mt) -> HRESULT {
              return mt.subtype == kAc3Subtype ? S_FALSE : S_OK;
            };
          }
          return options;
        },
        &playback);
    // Gives back the reference from CreateFromFile, whether Build succeeded or not.
    source->Release();
    return hr;
  }
  // Streams count from 0 while the file's track numbers count from 1: AC-3, track 2, is stream 1
  // and menu entry 1; AAC, track 3, is stream 2 and entry 2.
  int AudioPackets(int stream) {
    return static_cast<int>(StreamPackets(dir + "/switch.mkv", stream).size());
  }

  std::string dir;
  bool pace = false;
  bool refuseAc3 = false;
};

TEST_F(TypeChangeTest, StoppedSwitchReconnectsThePin) {
  ASSERT_EQ(OpenSwitchFile(), S_OK);
  IAMStreamSelect* select = Query<IAMStreamSelect>(kIID_AMStreamSelect);
  ASSERT_NE(select, nullptr);
  ASSERT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK);  // AC-3
  select->Release();
  // Checked before Run: with the graph stopped, the connection itself already has the new type and
  // no sample is needed to announce it.
  EXPECT_TRUE(Sink(u"Audio")->ConnectionType().subtype == kAc3Subtype);
  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(playback->Graph()->WaitForCompletion(60000, &code), S_OK);
  EXPECT_EQ(static_cast<int>(Samples(Sink(u"Audio")->Events()).size()), AudioPackets(1));
}

TEST_F(TypeChangeTest, RunningSwitchChangesTheTypeOnTheNextSample) {
  pace = true;
  ASSERT_EQ(OpenSwitchFile(), S_OK);
  IAMStreamSelect* select = Query<IAMStreamSelect>(kIID_AMStreamSelect);
  ASSERT_NE(select, nullptr);
  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  // Lets 20 AAC samples through first, so the switch meets a pin that is already delivering the
  // old type.
  ASSERT_TRUE(WaitUntil([&] { return Sink(u"Audio")->SampleCount() >= 20; }));
  ASSERT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  select->Release();
  LONG code = 0;
  ASSERT_EQ(playback->Graph()->WaitForCompletion(60000, &code), S_OK);
  ASSERT_EQ(playback->Graph()->Stop(), S_OK);
  const std::vector<SinkEvent> after = Samples(AfterLastFlush(Sink(u"Audio")->Events()));
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(after.front().bTypeChanged) << "the first AC-3 sample carries the new type";
  // The type is announced once; the samples after the first must not repeat the change.
  for (std::size_t i = 1; i < after.size(); ++i) EXPECT_FALSE(after[i].bTypeChanged) << i;
}

// The refusal has to come before the splitter touches the stream: Enable fails, the AAC entry
// stays enabled, the sink sees no flush, and the old track plays to its end.
TEST_F(TypeChangeTest, RunningSwitchToARefusedTypeChangesNothing) {
  pace = true;
  refuseAc3 = true;
  ASSERT_EQ(OpenSwitchFile(), S_OK);
  IAMStreamSelect* select = Query<IAMStreamSelect>(kIID_AMStreamSelect);
  ASSERT_NE(select, nullptr);
  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Sink(u"Audio")->SampleCount() >= 20; }));
  EXPECT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLE), VFW_E_TYPE_NOT_ACCEPTED);
  DWORD flags = 0;
  ASSERT_EQ(select->Info(2, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(flags, AMSTREAMSELECTINFO_ENABLED) << "the AAC track stays";
  select->Release();
  LONG code = 0;
  ASSERT_EQ(playback->Graph()->WaitForCompletion(60000, &code), S_OK);
  ASSERT_EQ(playback->Graph()->Stop(), S_OK);
  const std::vector<SinkEvent> events = Sink(u"Audio")->Events();
  for (const SinkEvent& e : events) EXPECT_NE(e.kind, SinkEventKind::BeginFlush) << "no flush for a refused switch";
  // As many samples as the AAC track has packets, so the failed attempt neither lost nor repeated
  // one.
  EXPECT_EQ(static_cast<int>(Samples(events).size()), AudioPackets(2));
}

}  // namespace
}  // namespace nvtest
