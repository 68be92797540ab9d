/*
 * Turns a list of AT:TO pairs into seeks made while the graph plays. OnEvent measures play time on
 * a sink's delivering thread, marks the next seek due and sleeps; ThreadProc wakes, takes the
 * point, lets the sleeper go and then calls SetPositions. Both sides share their state under
 * m_lock and one condition variable. m_points is read without the lock, so parsing has to be over
 * before events arrive or Start runs.
 */
#include "cli/play_seek.h"

#include "cli/args.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseSecondsValue(const char* begin, const char* end, REFERENCE_TIME* out) {
  const std::string text(begin, end);
  if (text.empty()) return false;
  char* stop = nullptr;
  const double seconds = std::strtod(text.c_str(), &stop);
  // The number must fill the whole text, so "5s" fails. The bound keeps the product in 64 bits:
  // 9e11 s gives 9e18 units of 100 ns, under the limit of about 9.22e18; 1.5 gives 15000000.
  if (stop != text.c_str() + text.size() || !std::isfinite(seconds) || seconds < 0 || seconds > 9e11) return false;
  *out = static_cast<REFERENCE_TIME>(std::llround(seconds * 1e7));
  return true;
}

}  // namespace

CPlaySeeker::~CPlaySeeker() { Finish(); }

int CPlaySeeker::ParseOption(int argc, char** argv, int* i) {
  if (std::strcmp(argv[*i], "--seek-at") != 0) return 0;
  if (!m_points.empty()) return UsageError("--seek-at: given twice (list every point in one)");
  const char* text = OptionValue(argc, argv, i, "AT:TO[,AT:TO...], times in seconds");
  if (text == nullptr) return -1;
  std::vector<Point> points;
  while (true) {
    const char* comma = std::strchr(text, ',');
    const char* end = comma != nullptr ? comma : text + std::strlen(text);
    // The search stops at the item's end; in "5,7:9" the item "5" must not borrow the colon of the
    // next one.
    const char* colon = static_cast<const char*>(std::memchr(text, ':', static_cast<std::size_t>(end - text)));
    Point p{};
    const std::string item(text, end);
    if (colon == nullptr || !ParseSecondsValue(text, colon, &p.rtAt) || !ParseSecondsValue(colon + 1, end, &p.rtTarget)) {
      return UsageError("--seek-at: '%s' is not a seek point (AT:TO, both in seconds from 0)", item.c_str());
    }
    if (!points.empty() && p.rtAt <= points.back().rtAt) {
      return UsageError("--seek-at: '%s' does not come after the point before it (the AT times must rise)",
                        item.c_str());
    }
    points.push_back(p);
    if (comma == nullptr) break;
    text = comma + 1;
  }
  m_points = std::move(points);
  return 1;
}

void CPlaySeeker::OnEvent(const std::u16string& pinName, const SinkEvent& e) {
  if (m_points.empty()) return;
  std::unique_lock<std::mutex> lock(m_lock);
  PinState* pin = nullptr;
  for (PinState& p : m_pins) {
    if (p.name == pinName) pin = &p;
  }
  if (pin == nullptr) {
    m_pins.push_back(PinState{pinName, 0});
    pin = &m_pins.back();
  }
  if (e.kind == SinkEventKind::NewSegment) {
    ++pin->segment;
    return;
  }
  // Only samples of the segment that is playing now count; the segment before a seek is
  // segment m_next (the first NewSegment opens segment 1).
  if (e.kind != SinkEventKind::Sample || !e.bHasTime || m_bFinish || m_next >= m_points.size()) return;
  // With m_next 0 the pin must be in segment 1. After a seek m_next is 1, so late samples of
  // segment 1 are passed over until the pin's next NewSegment.
  if (pin->segment != m_next + 1 || m_bTriggered) return;
  // With 5:60,8:0 the base is 5 s after the first seek, so a sample 3 s into the new segment
  // triggers the second.
  const REFERENCE_TIME played = m_rtBase + (e.rtStart > 0 ? e.rtStart : 0);
  if (played < m_points[m_next].rtAt) return;
  m_bTriggered = true;
  m_bSeeking = true;
  ++m_triggered;
  const std::uint64_t released = m_released;
  m_cond.notify_all();
  // This pin goes on only once the seek has begun.
  m_cond.wait(lock, [&] { return m_released != released || m_bFinish; });
}

void CPlaySeeker::Start(CFilterGraph* graph) {
  if (m_points.empty() || m_thread.joinable()) return;
  m_pGraph = graph;
  m_thread = std::thread(&CPlaySeeker::ThreadProc, this);
}

bool CPlaySeeker::Idle(std::uint64_t* triggered) {
  std::lock_guard<std::mutex> lock(m_lock);
  *triggered = m_triggered;
  return !m_bSeeking;
}

void CPlaySeeker::Finish() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bFinish = true;
    // A seek triggered but not taken is dropped here, so Idle must not go on reporting it.
    m_bSeeking = false;
  }
  m_cond.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void CPlaySeeker::ThreadProc() {
  for (;;) {
    LONGLONG target = 0;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_cond.wait(lock, [&] { return m_bTriggered || m_bFinish; });
      if (m_bFinish) return;
      target = m_points[m_next].rtTarget;
      m_rtBase = m_points[m_next].rtAt;
      ++m_next;
      m_bTriggered = false;
      // The held delivery goes on before the seek flushes its pin: the flush waits for it.
      ++m_released;
    }
    m_cond.notify_all();
    // Called without m_lock, because deliveries during the seek enter OnEvent, which takes it.
    m_pGraph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_bSeeking = false;
    }
  }
}
