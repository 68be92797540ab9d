// A 100 Mbit/s file played through the host's graph by sinks that pace to the clock as
// renderers do, with the clock at rate 1 and at rate 2: after the first second no sample reaches
// its sink later than a frame of the file after its start (and what a loaded machine's scheduler
// adds). The program runs twice under ctest,
// once with the test builds' Sleep granularity of 15.6 ms (a Windows timer that nobody raised),
// where a reading thread that paused before every chunk could not read more than 4 MB/s.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host/clock.h"
#include "platform/os/thread.h"
#include "tests/support/com_fakes.h"
#include "tests/support/media_script.h"
#include "tests/support/splitter_graph.h"

namespace {

using nvtest::SplitterGraph;

// The system clock running rate times as fast from the moment it is made.
class ScaledClock final : public nvtest::CountedClock {
 public:
  explicit ScaledClock(double rate) : m_system(CSystemClock::Create()), m_rate(rate) { m_system->GetTime(&m_base); }
  ~ScaledClock() { m_system->Release(); }

  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (pTime == nullptr) return E_POINTER;
    REFERENCE_TIME now = 0;
    m_system->GetTime(&now);
    *pTime = Scale(now);
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override {
    return m_system->AdviseTime(Unscale(baseTime + streamTime), 0, hEvent, pdwAdviseCookie);
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override {
    return m_system->AdvisePeriodic(Unscale(startTime), static_cast<REFERENCE_TIME>(periodTime / m_rate), hSemaphore,
                                    pdwAdviseCookie);
  }
  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override { return m_system->Unadvise(dwAdviseCookie); }

 private:
  REFERENCE_TIME Scale(REFERENCE_TIME t) const { return m_base + static_cast<REFERENCE_TIME>((t - m_base) * m_rate); }
  REFERENCE_TIME Unscale(REFERENCE_TIME t) const { return m_base + static_cast<REFERENCE_TIME>((t - m_base) / m_rate); }

  CSystemClock* m_system;
  double m_rate;
  REFERENCE_TIME m_base = 0;
};

const std::string& Media() {
  static const std::string dir =
      nvtest::MakeCorpusMedia("tests/data_path/make_media.sh", "data_path", {"ffmpeg"});
  return dir;
}

// Per pin: the latest a sample reached its sink after its start time (the stream time at the
// sink's Receive less the start), over the samples after the first second, and how many there
// were. A sink fed ahead gets every sample before its time.
struct Lateness {
  REFERENCE_TIME worst = 0;
  REFERENCE_TIME worstAt = 0;
  int samples = 0;
};

TEST(PacedPlayback, EveryRendererIsFedAtRatesOneAndTwo) {
  if (Media().empty()) GTEST_SKIP() << "ffmpeg or the corpus folder missing";
  const std::string file = Media() + "/rate_100m.mkv";
  const char* granularity = std::getenv("NV_TEST_SLEEP_GRANULARITY_US");
  if (granularity != nullptr) {
    // The coarse timer is in effect, or this run proves nothing.
    const DWORD before = timeGetTime();
    Sleep(1);
    ASSERT_GE(timeGetTime() - before, 14u) << "the Sleep granularity of the test build is not in effect";
  }
  // A frame of the file: 25 frames a second (the audio's AAC frames are shorter, 21.3 ms, but a
  // sink thread of a loaded test machine can be kept from running that long at rate 2).
  constexpr REFERENCE_TIME kFrame = 400000;
  const std::map<std::u16string, REFERENCE_TIME> frame = {{u"Video", kFrame}, {u"Audio", kFrame}};
  for (const double rate : {1.0, 2.0}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    std::mutex lock;
    std::map<std::u16string, Lateness> late;
    SplitterGraph graph;
    nvtest::GraphOptions options;
    options.pace = true;
    options.onEvent = [&](const std::u16string& pin, const SinkEvent& event) {
      if (event.kind != SinkEventKind::Sample || !event.bHasTime || !event.bHasArrival) return;
      if (event.rtStart < 10000000) return;  // the first second fills the buffers
      std::lock_guard<std::mutex> guard(lock);
      Lateness& l = late[pin];
      ++l.samples;
      const REFERENCE_TIME by = event.rtArrival - event.rtStart;
      if (by > l.worst) {
        l.worst = by;
        l.worstAt = event.rtStart;
      }
    };
    ASSERT_EQ(graph.OpenFile(file, options), S_OK);
    for (const auto& [name, duration] : frame) {
      ASSERT_NE(graph.Sink(name), nullptr) << "no pin " << std::string(name.begin(), name.end());
    }
    ScaledClock clock(rate);
    ASSERT_EQ(graph.Graph()->SetSyncSource(&clock), S_OK);
    ASSERT_EQ(graph.Graph()->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(graph.Graph()->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    graph.Graph()->Stop();
    graph.Graph()->SetSyncSource(nullptr);
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [name, duration] : frame) {
      const Lateness& l = late[name];
      const std::string pin(name.begin(), name.end());
      EXPECT_GT(l.samples, 50) << pin;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      // The sanitizer builds run the same play for its races and memory, not for its timing.
      // A frame, plus 60 ms of wall time for the scheduler of a loaded machine, which can keep a
      // sink's thread from running that long whatever the reader does (a reader that cannot keep
      // up falls seconds behind: 9 to 22 s with a pause before every chunk).
      const REFERENCE_TIME allowed = duration + static_cast<REFERENCE_TIME>(600000 * rate);
      EXPECT_LE(l.worst, allowed) << pin << " waited " << l.worst / 10000 << " ms past the start of the sample at "
                                  << l.worstAt / 10000 << " ms";
#else
      (void)duration;
#endif
    }
  }
}

}  // namespace
