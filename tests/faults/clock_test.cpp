// A graph clock that jumps while the splitter delivers and while it seeks: forward past the
// end, backward, to the ends of the time range, stopped, and back and forth on a thread of its
// own while seeks and track switches come from the application thread. The sinks pace to the
// clock as renderers do. What must hold for each: no crash, no hang (Stop returns promptly and
// every wait has a time-out), the filter's position stays inside the file, no sample is lost to
// a jump (only a flush or the stop may drop what a sink waits with), the graph stops and is
// released, no thread of the filter is left and the clock gets back every reference it gave.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/clock.h"
#include "platform/com/player_interfaces.h"
#include "tests/faults/thread_count.h"
#include "tests/support/com_fakes.h"
#include "tests/support/splitter_graph.h"
#include "tests/support/wait_until.h"

namespace {

using nvtest::SplitterGraph;

// The graph's clock moved by the test: the system clock plus an offset the test changes, or a
// time it stands still at. Advises go to a system clock, shifted by the offset of the moment;
// a jump after an advise moves it no more, as with a real clock that is reset. References are
// counted without owning the object (the test does), so that the balance can be checked.
class JumpingClock final : public nvtest::CountedClock {
 public:
  JumpingClock() : m_system(CSystemClock::Create()) {}
  ~JumpingClock() {
    if (m_system != nullptr) m_system->Release();
  }

  // Moves the time by delta (either way), from wherever it is, stopped or not.
  void Jump(REFERENCE_TIME delta) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bStopped) {
      m_stoppedAt = Add(m_stoppedAt, delta);
    } else {
      m_offset = Add(m_offset, delta);
    }
  }
  // The time stands still at its present value until Resume.
  void Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bStopped) return;
    m_stoppedAt = Add(SystemNow(), m_offset);
    m_bStopped = true;
  }
  // Runs on from where it stood.
  void Resume() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bStopped) return;
    m_offset = m_stoppedAt - SystemNow();
    m_bStopped = false;
  }

  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (pTime == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *pTime = m_bStopped ? m_stoppedAt : Add(SystemNow(), m_offset);
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override {
    return m_system->AdviseTime(Add(baseTime, -Offset()), streamTime, hEvent, pdwAdviseCookie);
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override {
    return m_system->AdvisePeriodic(Add(startTime, -Offset()), periodTime, hSemaphore, pdwAdviseCookie);
  }
  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override { return m_system->Unadvise(dwAdviseCookie); }

 private:
  // Saturating: the test jumps to the ends of the range.
  static REFERENCE_TIME Add(REFERENCE_TIME a, REFERENCE_TIME b) {
    REFERENCE_TIME sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
      return b > 0 ? std::numeric_limits<REFERENCE_TIME>::max() : std::numeric_limits<REFERENCE_TIME>::min();
    }
    return sum;
  }
  REFERENCE_TIME SystemNow() const {
    REFERENCE_TIME now = 0;
    m_system->GetTime(&now);
    return now;
  }
  REFERENCE_TIME Offset() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_offset;
  }

  CSystemClock* m_system;
  std::mutex m_lock;
  REFERENCE_TIME m_offset = 0;
  REFERENCE_TIME m_stoppedAt = 0;
  bool m_bStopped = false;
};

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr REFERENCE_TIME kHour = 3600 * kSecond;
constexpr REFERENCE_TIME kFarAway = std::numeric_limits<REFERENCE_TIME>::max() / 2;

const std::string kSample = NV_SOURCE_DIR "/samples/sample.mkv";

std::size_t SampleCount(const SplitterGraph& rig) {
  std::size_t count = 0;
  for (const PlaybackPin& pin : rig.playback->Pins()) {
    if (SUCCEEDED(pin.hrConnect)) count += pin.sink->SampleCount();
  }
  return count;
}

// What the rig's filter says its position is, checked to lie inside the file, with the graph's
// position beside it (which only follows the clock).
void ExpectPositionInside(SplitterGraph& rig, REFERENCE_TIME duration) {
  const REFERENCE_TIME position = rig.filter->GetCurrentPosition();
  EXPECT_GE(position, 0);
  EXPECT_LE(position, duration);
  LONGLONG current = -1;
  EXPECT_EQ(rig.Graph()->GetCurrentPosition(&current), S_OK);
}

// The sinks wait for a clock that went back or stands still: nothing more arrives for a while
// (a sample that was already past its wait may still land).
void ExpectDeliveryWaits(SplitterGraph& rig) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::size_t held = SampleCount(rig);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(SampleCount(rig), held) << "a sink did not wait for the clock";
}

HRESULT SeekTo(SplitterGraph& rig, double fraction, REFERENCE_TIME duration) {
  LONGLONG position = static_cast<LONGLONG>(static_cast<double>(duration) * fraction);
  return rig.Graph()->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

// Subtitles off and on again through the player's stream menu: the switch restarts the reading
// at the position the clock gives.
void SwitchSubtitles(SplitterGraph& rig) {
  IAMStreamSelect* select = nullptr;
  ASSERT_EQ(rig.filter->QueryInterface(kIID_AMStreamSelect, reinterpret_cast<void**>(&select)), S_OK);
  DWORD count = 0;
  ASSERT_EQ(select->Count(&count), S_OK);
  ASSERT_GE(count, 2u);
  EXPECT_EQ(select->Enable(static_cast<LONG>(count) - 1, AMSTREAMSELECTENABLE_ENABLE), S_OK);  // "No subtitles"
  EXPECT_EQ(select->Enable(static_cast<LONG>(count) - 2, AMSTREAMSELECTENABLE_ENABLE), S_OK);  // the subtitle track
  select->Release();
}

// Stops the graph; the time it took.
std::chrono::milliseconds TimedStop(SplitterGraph& rig) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(SUCCEEDED(rig.Graph()->Stop()));
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

struct Scenario {
  const char* name;
  // What the test does to the running graph, after its first samples.
  std::function<void(SplitterGraph&, JumpingClock&, REFERENCE_TIME duration)> act;
  // The run completes by itself afterwards (else it is stopped as it stands).
  bool completes;
};

// The samples of a paced run with an undisturbed clock, for the comparison: a jump forward must
// not lose any.
std::size_t UndisturbedCount() {
  SplitterGraph rig;
  if (FAILED(rig.Open(kSample))) return 0;
  rig.PlayToEnd();
  return SampleCount(rig);
}

TEST(ClockJumps, TheSplitterDeliversSeeksAndStops) {
  const std::size_t expected = UndisturbedCount();
  ASSERT_GT(expected, 0u);
  const int threads = nvtest::ThreadCount();

  const Scenario scenarios[] = {
      {"forward past the end: every sample is due at once",
       [](SplitterGraph&, JumpingClock& clock, REFERENCE_TIME) { clock.Jump(kHour); }, true},
      {"forward to the end of the time range",
       [](SplitterGraph&, JumpingClock& clock, REFERENCE_TIME) { clock.Jump(kFarAway); }, true},
      {"backward by an hour, a seek while the sinks wait, then forward again",
       [](SplitterGraph& rig, JumpingClock& clock, REFERENCE_TIME duration) {
         clock.Jump(-kHour);
         ExpectDeliveryWaits(rig);
         ExpectPositionInside(rig, duration);
         EXPECT_EQ(SeekTo(rig, 0.5, duration), S_OK);
         ExpectPositionInside(rig, duration);
         clock.Jump(2 * kHour);
       },
       true},
      {"backward to the start of the time range, a track switch, then stopped as it stands",
       [](SplitterGraph& rig, JumpingClock& clock, REFERENCE_TIME duration) {
         clock.Jump(-kFarAway);
         ExpectPositionInside(rig, duration);
         SwitchSubtitles(rig);
         EXPECT_EQ(SeekTo(rig, 0.9, duration), S_OK);
         ExpectPositionInside(rig, duration);
       },
       false},
      {"stopped: the sinks wait, the position stands, a seek and a switch; then it runs on",
       [](SplitterGraph& rig, JumpingClock& clock, REFERENCE_TIME duration) {
         clock.Stop();
         const REFERENCE_TIME before = rig.filter->GetCurrentPosition();
         ExpectDeliveryWaits(rig);
         EXPECT_EQ(rig.filter->GetCurrentPosition(), before) << "the clock stands still";
         EXPECT_EQ(SeekTo(rig, 0.3, duration), S_OK);
         SwitchSubtitles(rig);
         ExpectPositionInside(rig, duration);
         clock.Resume();
         clock.Jump(kHour);
       },
       true},
      {"back and forth on its own thread while seeks and switches come",
       [](SplitterGraph& rig, JumpingClock& clock, REFERENCE_TIME duration) {
         std::atomic<bool> done{false};
         std::thread jumper([&] {
           std::mt19937_64 rng(18);
           std::uniform_int_distribution<REFERENCE_TIME> delta(-10 * kSecond, 10 * kSecond);
           for (int i = 0; !done.load(); ++i) {
             if (i % 50 == 49) {
               clock.Stop();
             } else if (i % 50 == 0) {
               clock.Resume();
             }
             clock.Jump(i % 97 == 0 ? (i % 2 ? kFarAway : -kFarAway) : delta(rng));
             std::this_thread::sleep_for(std::chrono::microseconds(500));
           }
           clock.Resume();
         });
         std::mt19937 rng(7);
         std::uniform_real_distribution<double> where(0.0, 1.0);
         for (int i = 0; i < 12; ++i) {
           EXPECT_EQ(SeekTo(rig, where(rng), duration), S_OK);
           ExpectPositionInside(rig, duration);
           if (i % 4 == 3) SwitchSubtitles(rig);
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
         done = true;
         jumper.join();
       },
       false},
  };

  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    JumpingClock clock;
    {
      SplitterGraph rig;
      nvtest::GraphOptions options;
      options.pace = true;
      ASSERT_EQ(rig.Open(kSample, options), S_OK);
      ASSERT_EQ(rig.Graph()->SetSyncSource(&clock), S_OK);
      LONGLONG duration = 0;
      ASSERT_EQ(rig.Graph()->GetDuration(&duration), S_OK);
      ASSERT_GT(duration, 0);
      ASSERT_TRUE(SUCCEEDED(rig.Graph()->Run()));
      ASSERT_TRUE(nvtest::WaitUntil([&] { return SampleCount(rig) > 0; })) << "nothing delivered";

      scenario.act(rig, clock, duration);
      ExpectPositionInside(rig, duration);
      if (scenario.completes) {
        LONG code = 0;
        EXPECT_EQ(rig.Graph()->WaitForCompletion(20000, &code), S_OK) << "the run did not end";
        EXPECT_EQ(code, EC_COMPLETE);
        if (std::string(scenario.name).rfind("forward", 0) == 0) {
          EXPECT_EQ(SampleCount(rig), expected) << "a jump lost samples";
        }
      }
      EXPECT_LT(TimedStop(rig).count(), 5000) << "Stop waited for the clock";
      EXPECT_EQ(rig.filter->GetCurrentPosition(), rig.filter->GetCurrentPosition());
    }
    EXPECT_EQ(clock.Refs(), 1) << "a reference to the clock was kept";
    EXPECT_TRUE(nvtest::ThreadsBackTo(threads)) << "a thread outlived the graph";
    if (HasFailure()) return;
  }
}

}  // namespace
