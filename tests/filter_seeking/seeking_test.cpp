// IMediaSeeking on the splitter's output pins, on real files in the host's playback graph: the
// interface's answers, seeks while the graph runs (with and without Cues) against the packets
// ffprobe lists, the seeking owner, stop positions, rate, and the mkvsplit play seek options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "filter/input_pin.h"
#include "platform/com/clsids.h"
#include "platform/com/uuids.h"
#include "tests/engine_open/oracle.h"
#include "tests/filter_seeking/seek_media.h"
#include "tests/support/splitter_graph.h"
#include "tests/support/run_command.h"
#include "tests/support/wait_until.h"

namespace {

using seekmedia::kMs;
using seekmedia::kSecond;
using seekmedia::Packet;
using seekmedia::Probe;
using Rig = nvtest::SplitterGraph;
using RigOptions = nvtest::GraphOptions;

constexpr DWORD kWait = 30000;
constexpr REFERENCE_TIME kMinTime = -0x7FFFFFFFFFFFFFFF - 1;
// ffprobe lists times in whole milliseconds; a TimecodeScale that is not a whole number of
// milliseconds makes the true times differ from them by less than one.
constexpr REFERENCE_TIME kTimeTolerance = kMs - 1;

#define NEED_MEDIA()                                                                       \
  if (seekmedia::MediaDir().empty()) GTEST_SKIP() << "no seeking media (NV_CORPUS_DIR, ffmpeg, mkvmerge)"

std::string MediaPath(const std::string& name) { return seekmedia::MediaDir() + "/" + name; }

// A connected rig around one of the seeking media.
struct Opened {
  Rig rig;
  Probe probe;
  std::string path;
};

void OpenMedia(const std::string& name, Opened* opened, const RigOptions& options = RigOptions()) {
  opened->path = MediaPath(name);
  opened->probe = seekmedia::ReadProbe(opened->path);
  ASSERT_FALSE(opened->probe.video.empty());
  ASSERT_FALSE(opened->probe.audio.empty());
  RigOptions graphOptions = options;
  graphOptions.clock = options.pace;  // unpaced sinks run without a clock
  ASSERT_EQ(opened->rig.Open(opened->path, graphOptions), S_OK);
  ASSERT_NE(opened->rig.Sink(u"Video"), nullptr);
  ASSERT_NE(opened->rig.Sink(u"Audio"), nullptr);
}

struct SeekingRef {
  IMediaSeeking* p = nullptr;
  ~SeekingRef() {
    if (p != nullptr) p->Release();
  }
  IMediaSeeking* operator->() const { return p; }
};

// ---- the interface's answers ---------------------------------------------------------------

class SeekingInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NEED_MEDIA();
    OpenMedia("h264_cues.mkv", &m_media);
    m_seeking.p = m_media.rig.Seeking(u"Video");
    ASSERT_NE(m_seeking.p, nullptr);
  }
  Opened m_media;
  SeekingRef m_seeking;
};

TEST_F(SeekingInterfaceTest, CapabilitiesAndTimeFormats) {
  DWORD caps = 0;
  EXPECT_EQ(m_seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 0x3Fu);
  EXPECT_EQ(m_seeking->GetCapabilities(nullptr), E_POINTER);

  struct CapsCase {
    DWORD asked;
    HRESULT expected;
  };
  const CapsCase capsCases[] = {{0x3F, S_OK}, {AM_SEEKING_CanSeekAbsolute, S_OK}, {0, S_OK},
                                {AM_SEEKING_CanPlayBackwards, S_FALSE}, {0x3F | AM_SEEKING_CanDoSegments, S_FALSE}};
  for (const CapsCase& c : capsCases) {
    DWORD asked = c.asked;
    EXPECT_EQ(m_seeking->CheckCapabilities(&asked), c.expected) << std::hex << c.asked;
    EXPECT_EQ(asked, c.asked) << "the caller's value is not changed";
  }
  EXPECT_EQ(m_seeking->CheckCapabilities(nullptr), E_POINTER);

  struct FormatCase {
    const GUID* format;
    HRESULT supported;
    HRESULT set;
  };
  const FormatCase formats[] = {{&TIME_FORMAT_MEDIA_TIME, S_OK, S_OK},
                                {&TIME_FORMAT_BYTE, S_OK, S_OK},
                                {&TIME_FORMAT_FRAME, E_FAIL, E_INVALIDARG},
                                {&TIME_FORMAT_SAMPLE, E_FAIL, E_INVALIDARG},
                                {&TIME_FORMAT_NONE, E_FAIL, E_INVALIDARG}};
  for (const FormatCase& f : formats) {
    EXPECT_EQ(m_seeking->IsFormatSupported(f.format), f.supported);
    EXPECT_EQ(m_seeking->SetTimeFormat(f.format), f.set);
    GUID current{};
    EXPECT_EQ(m_seeking->GetTimeFormat(&current), S_OK);
    EXPECT_EQ(m_seeking->IsUsingTimeFormat(f.format), f.set == S_OK ? S_OK : S_FALSE);
    if (f.set == S_OK) {
      EXPECT_EQ(current, *f.format);
    }
  }
  GUID preferred{};
  EXPECT_EQ(m_seeking->QueryPreferredFormat(&preferred), S_OK);
  EXPECT_EQ(preferred, TIME_FORMAT_MEDIA_TIME);
  EXPECT_EQ(m_seeking->IsFormatSupported(nullptr), E_POINTER);
  EXPECT_EQ(m_seeking->SetTimeFormat(nullptr), E_POINTER);
}

TEST_F(SeekingInterfaceTest, DurationsAndQueries) {
  const REFERENCE_TIME length = m_media.rig.filter->FileDuration();
  ASSERT_GT(length, 9 * kSecond);
  LONGLONG value = 0;
  EXPECT_EQ(m_seeking->GetDuration(&value), S_OK);
  EXPECT_EQ(value, length);
  EXPECT_EQ(m_seeking->GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, length);
  LONGLONG earliest = -1, latest = -1;
  EXPECT_EQ(m_seeking->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, length);

  // In bytes the duration is the file's length; the stop position stays in 100 ns.
  ASSERT_EQ(m_seeking->SetTimeFormat(&TIME_FORMAT_BYTE), S_OK);
  EXPECT_EQ(m_seeking->GetDuration(&value), S_OK);
  EXPECT_EQ(value, static_cast<LONGLONG>(oracle::ReadFile(m_media.path).size()));
  EXPECT_EQ(m_seeking->GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, length);
  ASSERT_EQ(m_seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);

  EXPECT_EQ(m_seeking->GetCurrentPosition(&value), E_NOTIMPL);
  LONGLONG stop = 0;
  EXPECT_EQ(m_seeking->GetPositions(&value, &stop), E_NOTIMPL);
  EXPECT_EQ(m_seeking->GetPositions(nullptr, &stop), E_POINTER);
  EXPECT_EQ(m_seeking->GetPositions(&value, nullptr), E_POINTER);
  EXPECT_EQ(m_seeking->GetAvailable(nullptr, &latest), E_POINTER);
  value = -1;
  EXPECT_EQ(m_seeking->GetPreroll(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(m_seeking->GetPreroll(nullptr), E_POINTER);
  EXPECT_EQ(m_seeking->GetDuration(nullptr), E_POINTER);
  EXPECT_EQ(m_seeking->GetStopPosition(nullptr), E_POINTER);
}

TEST_F(SeekingInterfaceTest, ConvertTimeFormat) {
  struct ConvertCase {
    const char* name;
    const GUID* target;
    const GUID* source;
    LONGLONG value;
    HRESULT expected;
    LONGLONG result;  // the target afterwards (it starts at 777)
  };
  const ConvertCase cases[] = {
      {"time to time", &TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_MEDIA_TIME, 12345, S_OK, 12345},
      {"bytes to bytes", &TIME_FORMAT_BYTE, &TIME_FORMAT_BYTE, 999, S_OK, 999},
      {"time to bytes", &TIME_FORMAT_BYTE, &TIME_FORMAT_MEDIA_TIME, 50000000, S_OK, 0},
      // No conversion is made, but the answer is never the caller's old value.
      {"bytes to time", &TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_BYTE, 4096, S_OK, 0},
      {"frames", &TIME_FORMAT_FRAME, &TIME_FORMAT_MEDIA_TIME, 1, E_FAIL, 777},
      {"none", &TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_NONE, 1, E_FAIL, 777},
      {"null target format", nullptr, &TIME_FORMAT_MEDIA_TIME, 1, S_FALSE, 777},
      {"null source format", &TIME_FORMAT_MEDIA_TIME, nullptr, 1, S_FALSE, 777},
  };
  for (const ConvertCase& c : cases) {
    LONGLONG target = 777;
    EXPECT_EQ(m_seeking->ConvertTimeFormat(&target, c.target, c.value, c.source), c.expected) << c.name;
    EXPECT_EQ(target, c.result) << c.name;
  }
  EXPECT_EQ(m_seeking->ConvertTimeFormat(nullptr, &TIME_FORMAT_BYTE, 0, &TIME_FORMAT_BYTE), E_POINTER);
}

// Argument errors leave every position as it was; accepted flags move them.
TEST_F(SeekingInterfaceTest, SetPositionsArguments) {
  CSplitterOutputPin* pin = m_media.rig.Pin(u"Video");
  const REFERENCE_TIME length = m_media.rig.filter->FileDuration();
  struct ArgCase {
    const char* name;
    bool current;
    DWORD currentFlags;
    bool stop;
    DWORD stopFlags;
    HRESULT expected;
  };
  const ArgCase errors[] = {
      {"stop with ReturnTime", true, 0, true, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, E_INVALIDARG},
      {"stop flags without pointer", true, 0, false, AM_SEEKING_AbsolutePositioning, E_POINTER},
      {"start flags without pointer", false, AM_SEEKING_AbsolutePositioning, true, 0, E_POINTER},
      {"incremental start", true, AM_SEEKING_IncrementalPositioning, true, 0, E_INVALIDARG},
      {"start with flags only", true, AM_SEEKING_SeekToKeyFrame, true, 0, E_INVALIDARG},
  };
  for (const ArgCase& c : errors) {
    LONGLONG current = 3 * kSecond, stop = 5 * kSecond;
    EXPECT_EQ(m_seeking->SetPositions(c.current ? &current : nullptr, c.currentFlags, c.stop ? &stop : nullptr,
                                      c.stopFlags),
              c.expected)
        << c.name;
    EXPECT_EQ(pin->RequestedStart(), 0) << c.name;
    EXPECT_EQ(pin->RequestedStop(), length) << c.name;
    EXPECT_EQ(pin->SegmentStop(), length) << c.name;
  }

  // Keyframe seeking is asked for with the start and ignored.
  LONGLONG current = 2 * kSecond;
  EXPECT_EQ(m_seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, nullptr, 0),
            S_OK);
  EXPECT_EQ(pin->RequestedStart(), 2 * kSecond);
  EXPECT_EQ(pin->SegmentStart(), 2 * kSecond);

  struct MoveCase {
    const char* name;
    DWORD currentFlags;
    LONGLONG current;
    DWORD stopFlags;
    LONGLONG stop;
    REFERENCE_TIME start;     // afterwards
    REFERENCE_TIME stopped;   // afterwards
  };
  const MoveCase moves[] = {
      {"relative start", AM_SEEKING_RelativePositioning, kSecond, 0, 0, 3 * kSecond, length},
      {"absolute stop", 0, 0, AM_SEEKING_AbsolutePositioning, 6 * kSecond, 3 * kSecond, 6 * kSecond},
      {"relative stop", 0, 0, AM_SEEKING_RelativePositioning, kSecond, 3 * kSecond, 7 * kSecond},
      {"incremental stop", AM_SEEKING_AbsolutePositioning, 4 * kSecond, AM_SEEKING_IncrementalPositioning,
       2 * kSecond, 4 * kSecond, 6 * kSecond},
      {"relative start backwards", AM_SEEKING_RelativePositioning, -3 * kSecond, 0, 0, kSecond, 6 * kSecond},
  };
  for (const MoveCase& m : moves) {
    LONGLONG c = m.current, s = m.stop;
    EXPECT_EQ(m_seeking->SetPositions(&c, m.currentFlags, &s, m.stopFlags), S_OK) << m.name;
    EXPECT_EQ(pin->RequestedStart(), m.start) << m.name;
    EXPECT_EQ(pin->RequestedStop(), m.stopped) << m.name;
    if (m.stopFlags != 0) {
      LONGLONG value = 0;
      EXPECT_EQ(m_seeking->GetStopPosition(&value), S_OK);
      EXPECT_EQ(value, m.stopped) << m.name;
      EXPECT_EQ(m_seeking->GetDuration(&value), S_OK);
      EXPECT_EQ(value, m.stopped - m.start) << m.name;
    }
  }
}

// Without a stop, the duration is what remains after the start, however often the stop is set.
TEST_F(SeekingInterfaceTest, RepeatedUnboundedStopKeepsTheDuration) {
  const REFERENCE_TIME length = m_media.rig.filter->FileDuration();
  for (int i = 0; i < 3; ++i) {
    LONGLONG start = 2 * kSecond, stop = -1;
    ASSERT_EQ(m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
              S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(m_seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, length - 2 * kSecond) << "call " << i;
    EXPECT_EQ(m_seeking->GetStopPosition(&duration), S_OK);
    EXPECT_EQ(duration, CSplitterSeeking::kNoStop);
  }
  // Extreme positions saturate instead of overflowing.
  LONGLONG start = -CSplitterSeeking::kNoStop, stop = CSplitterSeeking::kNoStop;
  ASSERT_EQ(m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(m_media.rig.filter->Engine()->m_rtCurrentDuration, CSplitterSeeking::kNoStop);
}

TEST_F(SeekingInterfaceTest, Rate) {
  CMkvSplitter* filter = m_media.rig.filter;
  double rate = 0;
  EXPECT_EQ(m_seeking->SetRate(-1.0), E_NOTIMPL);
  EXPECT_EQ(m_seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, -1.0);
  EXPECT_EQ(filter->GetPlaybackRate(), 1.0);
  EXPECT_EQ(m_seeking->SetRate(0.0), E_NOTIMPL);
  EXPECT_EQ(m_seeking->SetRate(std::nan("")), E_NOTIMPL);
  EXPECT_EQ(filter->GetPlaybackRate(), 1.0);
  EXPECT_EQ(m_seeking->SetRate(2.0), S_OK);
  EXPECT_EQ(filter->GetPlaybackRate(), 2.0);
  EXPECT_EQ(m_seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  EXPECT_EQ(m_seeking->GetRate(nullptr), E_POINTER);
}

// IMediaSeeking is offered only while the filter reads a file; a seeking part kept past that
// cannot seek.
TEST_F(SeekingInterfaceTest, OnlyWhileTheReaderIsConnected) {
  CSplitterOutputPin* pin = m_media.rig.Pin(u"Video");
  pin->AddRef();
  CSplitterInputPin* input = m_media.rig.filter->InputPin();
  IPin* upstream = nullptr;
  ASSERT_EQ(input->ConnectedTo(&upstream), S_OK);
  ASSERT_EQ(m_media.rig.Graph()->Disconnect(input), S_OK);
  ASSERT_EQ(m_media.rig.Graph()->Disconnect(upstream), S_OK);
  upstream->Release();

  IMediaSeeking* none = nullptr;
  EXPECT_EQ(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  LONGLONG start = 3 * kSecond, stop = 4 * kSecond;
  EXPECT_EQ(m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            E_FAIL);
  EXPECT_EQ(pin->RequestedStart(), 0) << "restored after the failed stop change";
  // A start change's failure is not reported.
  EXPECT_EQ(m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  pin->Release();
}

// ---- seeks on real files ---------------------------------------------------------------------

struct MediaCase {
  const char* name;
  const char* file;
  bool cues;
};

const MediaCase kMedia[] = {
    {"h264_cues", "h264_cues.mkv", true},
    {"h264_nocues", "h264_nocues.mkv", false},
    {"vp8_vorbis", "vp8_vorbis.webm", true},
    {"odd_scale", "odd_scale.mkv", true},
};

// The video keyframe the engine's rules choose for a target, with Cues and without: the last
// keyframe at or before it; before the first keyframe, the first.
const Packet* ExpectedKeyframe(const Probe& probe, REFERENCE_TIME target) {
  const Packet* before = nullptr;
  const Packet* after = nullptr;
  for (const Packet& p : probe.video) {
    if (!p.key) continue;
    const REFERENCE_TIME t = p.rtTime - probe.rtFirst;
    if (t <= target) before = &p;
    if (t >= target && after == nullptr) after = &p;
  }
  return before != nullptr ? before : after;
}

std::size_t IndexOf(const std::vector<Packet>& list, const Packet* p) {
  return static_cast<std::size_t>(p - list.data());
}

bool IsVorbisHeaderPin(Rig& rig, const std::u16string& name) {
  return rig.Sink(name)->ConnectionType().subtype == MEDIASUBTYPE_Vorbis2;
}

// The segment a seek to target started on one pin: NewSegment(target, stop, 1) first, then the
// packets of the file from `from` on, in order and whole, each at its own time relative to the
// target, negative times flagged as preroll, the first sample a discontinuity; end of stream.
void CheckSegment(const std::vector<SinkEvent>& events, const std::vector<Packet>& packets, std::size_t from,
                  const Probe& probe, REFERENCE_TIME target, REFERENCE_TIME stop, int headerSamples,
                  const char* what) {
  ASSERT_FALSE(events.empty()) << what;
  ASSERT_EQ(events.front().kind, SinkEventKind::NewSegment) << what;
  // A NewSegment the pin queued while the flush was under way may arrive first; the one right
  // before the samples opens the segment.
  std::size_t open = 0;
  while (open + 1 < events.size() && events[open + 1].kind == SinkEventKind::NewSegment) ++open;
  EXPECT_EQ(events[open].rtStart, target) << what;
  EXPECT_EQ(events[open].rtStop, stop) << what;
  EXPECT_EQ(events[open].dRate, 1.0) << what;
  EXPECT_EQ(events.back().kind, SinkEventKind::EndOfStream) << what;

  std::vector<const SinkEvent*> samples;
  for (const SinkEvent& e : events) {
    if (e.kind == SinkEventKind::Sample) samples.push_back(&e);
  }
  ASSERT_GE(samples.size(), static_cast<std::size_t>(headerSamples + 1)) << what;
  EXPECT_TRUE(samples.front()->bDiscontinuity) << what;
  // Preroll: what ends at or before the target; a sample that spans it is played.
  for (const SinkEvent* s : samples) EXPECT_EQ(s->bPreroll, s->rtStop <= 0) << what << " at " << s->rtStart;

  // Frames of a laced block share its packet: they are matched to the packet by their bytes.
  std::size_t k = static_cast<std::size_t>(headerSamples);
  std::size_t p = from;
  std::int64_t bytesInPacket = 0;
  for (; k < samples.size() && p < packets.size(); ++k) {
    if (bytesInPacket == 0) {
      const REFERENCE_TIME expected = packets[p].rtTime - probe.rtFirst;
      EXPECT_NEAR(static_cast<double>(samples[k]->rtStart + target), static_cast<double>(expected), kTimeTolerance)
          << what << ": packet " << p << " starts its block";
      if (std::llabs(samples[k]->rtStart + target - expected) > kTimeTolerance) return;
    }
    bytesInPacket += samples[k]->lSize;
    if (bytesInPacket > packets[p].size) {
      ADD_FAILURE() << what << ": samples of packet " << p << " exceed its " << packets[p].size << " bytes";
      return;
    }
    if (bytesInPacket == packets[p].size) {
      ++p;
      bytesInPacket = 0;
    }
  }
  EXPECT_EQ(k, samples.size()) << what << ": samples beyond the file's packets";
  EXPECT_EQ(p, packets.size()) << what << ": packets of the file never delivered";
}

class SeekWhileRunningTest : public ::testing::TestWithParam<MediaCase> {};

// With the reading thread held mid-file, the graph seeks to each target in turn: every pin is
// flushed and starts the new segment at the target, video at the keyframe the engine's rules
// give, audio at the seek position, and every packet from there is delivered once.
TEST_P(SeekWhileRunningTest, EveryPinRestartsAtTheSeekPoint) {
  NEED_MEDIA();
  const MediaCase& media = GetParam();
  const Probe probe = seekmedia::ReadProbe(MediaPath(media.file));
  ASSERT_FALSE(probe.video.empty());
  const REFERENCE_TIME length = probe.video.back().rtTime - probe.rtFirst;
  const REFERENCE_TIME targets[] = {length / 2 + 123 * kMs, 2 * kSecond + 10 * kMs, 0, length - 300 * kMs,
                                    kSecond + 500 * kMs};
  for (const REFERENCE_TIME target : targets) {
    SCOPED_TRACE(testing::Message() << media.name << " target " << target);
    Opened opened;
    RigOptions options;
    options.gated = true;
    options.keepData = true;  // the Vorbis header packets are checked byte by byte
    ASSERT_NO_FATAL_FAILURE(OpenMedia(media.file, &opened, options));
    Rig& rig = opened.rig;
    const bool vorbis = IsVorbisHeaderPin(rig, u"Audio");
    const int headers = vorbis ? 3 : 0;
    const REFERENCE_TIME stop = rig.filter->FileDuration();
    // Reading stops at the gate in the middle of the file, with blocks waiting in the pins.
    rig.gate->Close(probe.video[probe.video.size() / 2].dataPosition);
    ASSERT_EQ(rig.Graph()->Run(), S_OK);
    nvtest::WaitUntil([&] { return rig.gate->Waiting() != 0; });
    ASSERT_EQ(rig.gate->Waiting(), 1);
    LONGLONG position = target;
    ASSERT_EQ(rig.Graph()->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    rig.gate->Open();
    ASSERT_TRUE(rig.WaitForEnd(kWait));

    const SeekResult& found = rig.filter->Engine()->m_seekResult;
    const std::int64_t seekPosition = found.position;
    ASSERT_GT(seekPosition, 0);
    const Packet* key = ExpectedKeyframe(probe, target);
    ASSERT_NE(key, nullptr);
    EXPECT_NEAR(static_cast<double>(found.video.time), static_cast<double>(key->rtTime - probe.rtFirst),
                kTimeTolerance);
    std::size_t firstAudio = 0;
    while (firstAudio < probe.audio.size() && probe.audio[firstAudio].dataPosition < seekPosition) ++firstAudio;

    for (const char16_t* name : {u"Video", u"Audio"}) {
      int begin = 0, end = 0, segments = 0;
      for (const SinkEvent& e : rig.Sink(name)->Events()) {
        begin += e.kind == SinkEventKind::BeginFlush;
        end += e.kind == SinkEventKind::EndFlush;
        segments += e.kind == SinkEventKind::NewSegment;
      }
      EXPECT_EQ(begin, 1);
      EXPECT_EQ(end, 1);
      // The seek's segment, after the first one's unless the flush dropped it undelivered, and
      // perhaps a NewSegment queued while the flush was under way (CheckSegment looks past it).
      EXPECT_GE(segments, 1);
      EXPECT_LE(segments, 3);
    }
    CheckSegment(rig.LastSegment(u"Video"), probe.video, IndexOf(probe.video, key), probe, target, stop, 0, "video");
    CheckSegment(rig.LastSegment(u"Audio"), probe.audio, firstAudio, probe, target, stop, headers, "audio");
    if (vorbis) {
      // The new segment opens with the three header packets a decoder needs (identification,
      // comment, setup), the same bytes as at the start. The flush discards what the pin had not
      // delivered yet, so the first segment may have delivered only some of them before it.
      std::vector<const SinkEvent*> first, last;
      const std::vector<SinkEvent> all = rig.Sink(u"Audio")->Events();
      for (const SinkEvent& e : all) {
        if (e.kind != SinkEventKind::Sample && e.kind != SinkEventKind::NewSegment) break;
        if (e.kind == SinkEventKind::Sample && first.size() < 3) first.push_back(&e);
      }
      const std::vector<SinkEvent> segment = rig.LastSegment(u"Audio");
      for (const SinkEvent& e : segment) {
        if (e.kind == SinkEventKind::Sample && last.size() < 3) last.push_back(&e);
      }
      ASSERT_EQ(last.size(), 3u);
      for (std::size_t h = 0; h < last.size(); ++h) {
        const std::vector<BYTE>& bytes = last[h]->data;
        ASSERT_GE(bytes.size(), 7u) << "header " << h;
        EXPECT_EQ(bytes[0], 1 + 2 * h) << "header " << h;
        EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 7), "vorbis") << "header " << h;
      }
      for (std::size_t h = 0; h < first.size(); ++h) {
        EXPECT_EQ(first[h]->lSize, last[h]->lSize) << "header " << h;
        EXPECT_EQ(first[h]->crc32, last[h]->crc32) << "header " << h;
      }
    }
    rig.Graph()->Stop();
  }
}

INSTANTIATE_TEST_SUITE_P(Media, SeekWhileRunningTest, ::testing::ValuesIn(kMedia),
                         [](const ::testing::TestParamInfo<MediaCase>& info) { return std::string(info.param.name); });

// While the graph runs, SetPositions on two pins in turn moves the filter once (through the
// first), and both pins open the same segment.
TEST(SeekingOwnerTest, TwoPinsSeekTheFilterOnce) {
  NEED_MEDIA();
  Opened opened;
  RigOptions options;
  options.gated = true;
  ASSERT_NO_FATAL_FAILURE(OpenMedia("h264_cues.mkv", &opened, options));
  Rig& rig = opened.rig;
  rig.gate->Close(opened.probe.video[opened.probe.video.size() / 2].dataPosition);
  ASSERT_EQ(rig.Graph()->Run(), S_OK);
  nvtest::WaitUntil([&] { return rig.gate->Waiting() != 0; });

  SeekingRef video, audio;
  video.p = rig.Seeking(u"Video");
  audio.p = rig.Seeking(u"Audio");
  ASSERT_NE(video.p, nullptr);
  ASSERT_NE(audio.p, nullptr);
  LONGLONG target = 3 * kSecond + 300 * kMs;
  ASSERT_EQ(video->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  ASSERT_EQ(audio->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  EXPECT_EQ(rig.filter->SeekingPin(), rig.Pin(u"Video"));
  rig.gate->Open();
  ASSERT_TRUE(rig.WaitForEnd(kWait));
  for (const char16_t* name : {u"Video", u"Audio"}) {
    int flushes = 0, segments = 0;
    for (const SinkEvent& e : rig.Sink(name)->Events()) {
      flushes += e.kind == SinkEventKind::BeginFlush;
      segments += e.kind == SinkEventKind::NewSegment;
    }
    EXPECT_EQ(flushes, 1);
    EXPECT_GE(segments, 1);
    EXPECT_LE(segments, 3);
    // The segment the samples after the flush follow.
    REFERENCE_TIME opened = -1;
    for (const SinkEvent& e : rig.LastSegment(name)) {
      if (e.kind == SinkEventKind::NewSegment) opened = e.rtStart;
      if (e.kind == SinkEventKind::Sample) break;
    }
    EXPECT_EQ(opened, target);
  }
  EXPECT_EQ(rig.Graph()->Stop(), S_OK);
  FILTER_STATE state = State_Running;
  rig.filter->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  // Stopping hands seeking back: the next run may be moved through any pin.
  EXPECT_EQ(rig.filter->SeekingPin(), nullptr);
  EXPECT_EQ(rig.filter->SeekingStarted(), FALSE);
}

// ---- stop positions ---------------------------------------------------------------------------

struct StopCase {
  const char* name;
  const char* file;
  bool cues;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
};

const StopCase kStops[] = {
    {"cues_from_start", "h264_cues.mkv", true, 0, 2 * kSecond},
    {"cues_middle", "h264_cues.mkv", true, 3 * kSecond + 200 * kMs, 6 * kSecond},
    {"nocues_middle", "h264_nocues.mkv", false, 3 * kSecond + 200 * kMs, 6 * kSecond},
    {"vp8_middle", "vp8_vorbis.webm", true, 2 * kSecond, 3 * kSecond + 100 * kMs},
};

class StopPositionTest : public ::testing::TestWithParam<StopCase> {};

// Each track ends half a second after the stop (counted from the start): every block up to
// there is delivered, none after, then end of stream.
void CheckStoppedTrack(const std::vector<SinkEvent>& events, const std::vector<Packet>& packets, const Probe& probe,
                       REFERENCE_TIME start, REFERENCE_TIME stop, const char* what) {
  ASSERT_FALSE(events.empty()) << what;
  ASSERT_EQ(events.front().kind, SinkEventKind::NewSegment) << what;
  EXPECT_EQ(events.front().rtStart, start) << what;
  EXPECT_EQ(events.front().rtStop, stop) << what;
  EXPECT_EQ(events.back().kind, SinkEventKind::EndOfStream) << what;
  const REFERENCE_TIME limit = stop - start + CSplitterSeeking::kStopMargin;
  REFERENCE_TIME lastBlock = 0;
  bool any = false;
  for (const SinkEvent& e : events) {
    if (e.kind != SinkEventKind::Sample) continue;
    EXPECT_LE(e.rtStart, limit + 100 * kMs) << what;  // laced frames spread past the block start
    any = true;
    lastBlock = e.rtStart;
  }
  ASSERT_TRUE(any) << what;
  // The next block of the file after the last one delivered lies beyond the limit.
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const REFERENCE_TIME t = packets[i].rtTime - probe.rtFirst - start;
    if (t > lastBlock + 100 * kMs && t <= limit) {
      ADD_FAILURE() << what << ": block at " << t << " within the limit " << limit << " was not delivered";
      break;
    }
  }
}

TEST_P(StopPositionTest, TracksEndHalfASecondAfterTheStop) {
  NEED_MEDIA();
  const StopCase& c = GetParam();
  Opened opened;
  ASSERT_NO_FATAL_FAILURE(OpenMedia(c.file, &opened));
  Rig& rig = opened.rig;
  LONGLONG start = c.start, stop = c.stop;
  ASSERT_EQ(rig.Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(rig.filter->Engine()->m_rtCurrentDuration, c.stop - c.start + CSplitterSeeking::kStopMargin);
  ASSERT_EQ(rig.Graph()->Run(), S_OK);
  ASSERT_TRUE(rig.WaitForEnd(kWait));
  CheckStoppedTrack(rig.LastSegment(u"Video"), opened.probe.video, opened.probe, c.start, c.stop, "video");
  CheckStoppedTrack(rig.LastSegment(u"Audio"), opened.probe.audio, opened.probe, c.start, c.stop, "audio");
  rig.Graph()->Stop();
}

INSTANTIATE_TEST_SUITE_P(Stops, StopPositionTest, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A stop set on its own after a start keeps the start: the same samples as start and stop set
// together, never the file from its first Cluster with times counted from the start.
TEST(StopPositionAloneTest, KeepsTheStartPosition) {
  NEED_MEDIA();
  const auto play = [](bool together, std::vector<SinkEvent>* video, std::vector<SinkEvent>* audio) {
    Opened opened;
    ASSERT_NO_FATAL_FAILURE(OpenMedia("h264_cues.mkv", &opened));
    Rig& rig = opened.rig;
    LONGLONG start = 4 * kSecond + 100 * kMs, stop = 6 * kSecond;
    if (together) {
      ASSERT_EQ(rig.Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
                S_OK);
    } else {
      ASSERT_EQ(rig.Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
      ASSERT_EQ(rig.Graph()->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    }
    ASSERT_EQ(rig.Graph()->Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd(kWait));
    *video = rig.LastSegment(u"Video");
    *audio = rig.LastSegment(u"Audio");
    rig.Graph()->Stop();
  };
  std::vector<SinkEvent> videoTogether, audioTogether, videoApart, audioApart;
  ASSERT_NO_FATAL_FAILURE(play(true, &videoTogether, &audioTogether));
  ASSERT_NO_FATAL_FAILURE(play(false, &videoApart, &audioApart));
  const auto same = [](const std::vector<SinkEvent>& a, const std::vector<SinkEvent>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].kind, b[i].kind) << what << " " << i;
      EXPECT_EQ(a[i].rtStart, b[i].rtStart) << what << " " << i;
      EXPECT_EQ(a[i].crc32, b[i].crc32) << what << " " << i;
    }
  };
  same(videoTogether, videoApart, "video");
  same(audioTogether, audioApart, "audio");
  ASSERT_FALSE(audioApart.empty());
}

// A stop at the largest time with start 0 plays the whole stream.
TEST(StopPositionAloneTest, UnboundedStopPlaysEverything) {
  NEED_MEDIA();
  Opened opened;
  ASSERT_NO_FATAL_FAILURE(OpenMedia("h264_nocues.mkv", &opened));
  Rig& rig = opened.rig;
  LONGLONG start = 0, stop = CSplitterSeeking::kNoStop;
  ASSERT_EQ(rig.Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(rig.filter->Engine()->m_rtCurrentDuration, CSplitterSeeking::kNoStop);
  ASSERT_EQ(rig.Graph()->Run(), S_OK);
  ASSERT_TRUE(rig.WaitForEnd(kWait));
  std::size_t video = 0;
  for (const SinkEvent& e : rig.LastSegment(u"Video")) video += e.kind == SinkEventKind::Sample;
  EXPECT_EQ(video, opened.probe.video.size());
  rig.Graph()->Stop();
}

// A stop set alone while the graph runs, after a seek to 0: reading restarts at the first
// Cluster and the bytes handed to the engine are those of the positions it is told, so every
// block up to the limit arrives.
TEST(StopPositionAloneTest, WhileRunningAfterASeekToTheStart) {
  NEED_MEDIA();
  Opened opened;
  RigOptions options;
  options.gated = true;
  ASSERT_NO_FATAL_FAILURE(OpenMedia("h264_cues.mkv", &opened, options));
  Rig& rig = opened.rig;
  rig.gate->Close(opened.probe.video[opened.probe.video.size() / 2].dataPosition);
  ASSERT_EQ(rig.Graph()->Run(), S_OK);
  LONGLONG start = 0, stop = 2 * kSecond;
  ASSERT_EQ(rig.Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  nvtest::WaitUntil([&] { return rig.gate->Waiting() != 0; });
  ASSERT_EQ(rig.gate->Waiting(), 1);
  ASSERT_EQ(rig.Graph()->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  rig.gate->Open();
  ASSERT_TRUE(rig.WaitForEnd(kWait));
  CheckStoppedTrack(rig.LastSegment(u"Video"), opened.probe.video, opened.probe, 0, stop, "video");
  CheckStoppedTrack(rig.LastSegment(u"Audio"), opened.probe.audio, opened.probe, 0, stop, "audio");
  std::size_t delivered = 0, expected = 0;
  for (const SinkEvent& e : rig.LastSegment(u"Video")) delivered += e.kind == SinkEventKind::Sample;
  for (const Packet& p : opened.probe.video) {
    expected += p.rtTime - opened.probe.rtFirst <= stop + CSplitterSeeking::kStopMargin;
  }
  EXPECT_EQ(delivered, expected);
  rig.Graph()->Stop();
}

// A seek the engine cannot answer restarts at the first Cluster with no video held back, even
// when an earlier seek left its results in the Segment: everything from the start arrives, timed
// from the requested start.
TEST(FailedSeekTest, RestartsAtTheFirstClusterWithNothingHeldBack) {
  NEED_MEDIA();
  Opened opened;
  RigOptions options;
  options.gated = true;
  ASSERT_NO_FATAL_FAILURE(OpenMedia("h264_cues.mkv", &opened, options));
  Rig& rig = opened.rig;
  LONGLONG start = 6 * kSecond;
  ASSERT_EQ(rig.Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  ASSERT_GT(rig.filter->Engine()->m_seekResult.video.time, 0);
  rig.gate->FailLength(true);
  start = 3 * kSecond;
  ASSERT_EQ(rig.Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  EXPECT_EQ(rig.filter->Engine()->m_seekTimes.video, -1);
  ASSERT_EQ(rig.Graph()->Run(), S_OK);
  ASSERT_TRUE(rig.WaitForEnd(kWait));
  const REFERENCE_TIME length = rig.filter->FileDuration();
  CheckSegment(rig.LastSegment(u"Video"), opened.probe.video, 0, opened.probe, start, length, 0, "video");
  CheckSegment(rig.LastSegment(u"Audio"), opened.probe.audio, 0, opened.probe, start, length, 0, "audio");
  rig.Graph()->Stop();
}

// ---- rate -------------------------------------------------------------------------------------

// At rate 2 the pins open NewSegment(0, stop, 2.0), and the filter cannot cue while a pin waits
// for its first data; at rate 1 it can for a while.
TEST(RateTest, DoubleRateSegmentsAndCue) {
  NEED_MEDIA();
  for (const double rate : {1.0, 2.0}) {
    SCOPED_TRACE(rate);
    Opened opened;
    RigOptions options;
    options.gated = true;
    ASSERT_NO_FATAL_FAILURE(OpenMedia("h264_cues.mkv", &opened, options));
    Rig& rig = opened.rig;
    ASSERT_EQ(rig.Graph()->SetRate(rate), S_OK);
    rig.gate->Close(static_cast<LONGLONG>(rig.filter->Engine()->Segment()->m_llFirstClusterPosition));
    ASSERT_EQ(rig.filter->Pause(), S_OK);
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(rig.filter->GetState(0, &state), rate == 1.0 ? S_OK : VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    rig.gate->Open();
    ASSERT_EQ(rig.filter->Stop(), S_OK);

    ASSERT_EQ(rig.Graph()->Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd(kWait));
    for (const char16_t* name : {u"Video", u"Audio"}) {
      const std::vector<SinkEvent> events = rig.LastSegment(name);
      ASSERT_FALSE(events.empty());
      ASSERT_EQ(events.front().kind, SinkEventKind::NewSegment);
      EXPECT_EQ(events.front().rtStart, 0);
      EXPECT_EQ(events.front().rtStop, rig.filter->FileDuration());
      EXPECT_EQ(events.front().dRate, rate);
    }
    rig.Graph()->Stop();
  }
}

// ---- a storm of seeks ---------------------------------------------------------------------------

struct StormCase {
  const char* name;
  const char* file;
  bool cues;
  bool pace;       // sinks paced by the graph's clock, as renderers are
  int seeks;
  int maxPauseMs;  // the longest pause between two seeks
};

const StormCase kStorms[] = {
    {"paced_cues", "h264_cues.mkv", true, true, 150, 12},
    {"fast_nocues", "h264_nocues.mkv", false, false, 300, 3},
    {"fast_vorbis", "vp8_vorbis.webm", true, false, 200, 3},
};

class SeekStormTest : public ::testing::TestWithParam<StormCase> {};

// Hundreds of seeks at random times while the graph runs, some while data flows, some after the
// end of stream: none deadlocks, every pin is flushed once per seek, each flush is followed by
// the segment of that seek (or directly by the next flush), every segment opens with its
// NewSegment and a discontinuity and runs forward in time, and the last one plays to its end
// with the packets of the file.
TEST_P(SeekStormTest, EverySegmentIsConsistent) {
  NEED_MEDIA();
  const StormCase& c = GetParam();
  Opened opened;
  RigOptions options;
  options.pace = c.pace;
  ASSERT_NO_FATAL_FAILURE(OpenMedia(c.file, &opened, options));
  Rig& rig = opened.rig;
  const Probe& probe = opened.probe;
  const REFERENCE_TIME length = rig.filter->FileDuration();
  std::mt19937 random(20261222);
  std::uniform_int_distribution<REFERENCE_TIME> anyTime(0, length);
  std::uniform_int_distribution<int> pause(0, c.maxPauseMs);

  std::vector<REFERENCE_TIME> targets;
  ASSERT_EQ(rig.Graph()->Run(), S_OK);
  for (int i = 0; i < c.seeks; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    // The last seek leaves a short stretch to play to the end.
    LONGLONG target = i + 1 == c.seeks ? length - kSecond - 500 * kMs : anyTime(random);
    ASSERT_EQ(rig.Graph()->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK) << i;
    targets.push_back(target);
  }
  ASSERT_TRUE(rig.WaitForEnd(kWait)) << "the stream did not end after the last seek";

  for (const char16_t* name : {u"Video", u"Audio"}) {
    SCOPED_TRACE(name == std::u16string(u"Video") ? "video" : "audio");
    const std::vector<SinkEvent> events = rig.Sink(name)->Events();
    std::size_t flushes = 0;  // EndFlushes seen
    bool inFlush = false;
    bool segmentOpen = false;  // a NewSegment came since the last flush
    REFERENCE_TIME segmentStart = 0;
    bool firstSample = false;
    int headersLeft = 0;
    REFERENCE_TIME lastTime = kMinTime;
    // Vorbis header packets open each segment, stamped with whatever times the pin held.
    const int headers = name == std::u16string(u"Audio") && IsVorbisHeaderPin(rig, u"Audio") ? 3 : 0;
    for (const SinkEvent& e : events) {
      switch (e.kind) {
        case SinkEventKind::BeginFlush:
          ASSERT_FALSE(inFlush);
          inFlush = true;
          break;
        case SinkEventKind::EndFlush:
          ASSERT_TRUE(inFlush);
          inFlush = false;
          ++flushes;
          segmentOpen = false;
          break;
        case SinkEventKind::NewSegment:
          // Delivered by the queue as the flush began: it belongs to the segment being flushed.
          if (inFlush) break;
          EXPECT_EQ(e.rtStop, length);
          EXPECT_EQ(e.dRate, 1.0);
          // A NewSegment the pin queued while the flush was under way arrives after it, ahead of
          // the segment of the seek; only the last one before the samples counts.
          if (segmentOpen && !firstSample) ADD_FAILURE() << "a NewSegment inside a segment, after flush " << flushes;
          segmentOpen = true;
          segmentStart = e.rtStart;
          firstSample = true;
          headersLeft = headers;
          lastTime = kMinTime;
          break;
        case SinkEventKind::Sample:
          // Taken by the sink as the flush began (its Receive was under way): not part of a segment.
          if (inFlush) break;
          ASSERT_TRUE(segmentOpen) << "a sample before its segment, after flush " << flushes;
          // The segment after the k-th flush is that of the k-th seek; before any, the start.
          EXPECT_EQ(segmentStart, flushes == 0 ? 0 : targets[flushes - 1]) << "after flush " << flushes;
          EXPECT_EQ(e.bDiscontinuity, firstSample) << "after flush " << flushes;
          firstSample = false;
          if (headersLeft > 0) {
            --headersLeft;
            break;
          }
          EXPECT_EQ(e.bPreroll, e.rtStop <= 0);
          EXPECT_GE(e.rtStart, lastTime) << "after flush " << flushes;
          lastTime = e.rtStart;
          break;
        case SinkEventKind::EndOfStream:
          break;
      }
    }
    EXPECT_EQ(flushes, targets.size());
  }

  const REFERENCE_TIME last = targets.back();
  const Packet* key = ExpectedKeyframe(probe, last);
  ASSERT_NE(key, nullptr);
  std::size_t firstAudio = 0;
  const std::int64_t seekPosition = rig.filter->Engine()->m_seekResult.position;
  while (firstAudio < probe.audio.size() && probe.audio[firstAudio].dataPosition < seekPosition) ++firstAudio;
  CheckSegment(rig.LastSegment(u"Video"), probe.video, IndexOf(probe.video, key), probe, last, length, 0, "video");
  CheckSegment(rig.LastSegment(u"Audio"), probe.audio, firstAudio, probe, last, length,
               IsVorbisHeaderPin(rig, u"Audio") ? 3 : 0, "audio");
  rig.Graph()->Stop();
}

INSTANTIATE_TEST_SUITE_P(Storms, SeekStormTest, ::testing::ValuesIn(kStorms),
                         [](const ::testing::TestParamInfo<StormCase>& info) { return std::string(info.param.name); });

// ---- mkvsplit play --seek-at ---------------------------------------------------------------------

TEST(PlaySeekOptionTest, SeeksWhilePlaying) {
  NEED_MEDIA();
  const char* binary = std::getenv("NV_BINARY_DIR");
  if (binary == nullptr) GTEST_SKIP() << "NV_BINARY_DIR not set";
  const std::string command = std::string(binary) + "/cli/mkvsplit play '" + MediaPath("h264_cues.mkv") +
                              "' --seek-at 1:6,2.5:0.5 --packets 2>&1";
  const nvtest::CommandResult run = nvtest::RunCommand(command);
  const std::string& output = run.out;
  ASSERT_EQ(run.status, 0) << output;
  // The segments in order: the start, the seek to 6 s, the seek to 0.5 s. A seek is made when
  // one pin's sample reaches its time, so that pin has delivered the segment before it; another
  // pin's queue may not have delivered that segment's NewSegment yet, and the seek's flush then
  // drops it. The last segment plays to the end on every pin.
  const std::vector<std::string> expected{"0", "60000000", "5000000"};
  std::vector<bool> delivered(expected.size(), false);
  for (const std::string pin : {"Video", "Audio"}) {
    std::vector<std::string> segments;
    std::size_t at = 0;
    const std::string prefix = "newsegment pin=" + pin + " start=";
    while ((at = output.find(prefix, at)) != std::string::npos) {
      at += prefix.size();
      segments.push_back(output.substr(at, output.find(' ', at) - at));
    }
    std::size_t next = 0;
    for (const std::string& segment : segments) {
      while (next < expected.size() && expected[next] != segment) ++next;
      ASSERT_LT(next, expected.size()) << pin << ": segment " << segment << " out of order\n" << output;
      delivered[next++] = true;
    }
    ASSERT_FALSE(segments.empty()) << pin;
    EXPECT_EQ(segments.back(), expected.back()) << pin;
    EXPECT_NE(output.find("beginflush pin=" + pin), std::string::npos);
  }
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(delivered[i]) << "segment " << expected[i] << " on no pin";
  // Malformed lists are usage errors.
  for (const char* bad : {"1", "1:", "2:1,1:3", "x:1", "1:-2"}) {
    const std::string usage = std::string(binary) + "/cli/mkvsplit play '" + MediaPath("h264_cues.mkv") +
                              "' --seek-at '" + bad + "' >/dev/null 2>&1";
    const int status = std::system(usage.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
  }
}

}  // namespace
