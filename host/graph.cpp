// CFilterGraph: its filters, connections, clock, states and events. Its IMediaSeeking is in
// graph_seeking.cpp, the host classes in host_classes.cpp, CPlaybackGraph in playback_graph.cpp.
#include "host/graph.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <new>

#include "host/clock.h"
#include "host/graph_pins.h"
#include "platform/com/clsids.h"
#include "platform/com/evcode.h"
#include "platform/comrt/comrt.h"

using namespace graph_detail;

namespace {

// Run starts stream time a little after the call, so that every filter is running at stream time 0.
constexpr REFERENCE_TIME kRunDelay = 10 * 10000;

// A snapshot of the graph's filters.
class CEnumFilters final : public IEnumFilters {
 public:
  // The pointers come in uncounted and each gets its own reference here, so a filter removed from
  // the graph later stays alive while the snapshot exists. Clone passes its position, so the copy
  // goes on from the same place.
  explicit CEnumFilters(std::vector<IBaseFilter*> filters, ULONG position = 0)
      : m_filters(std::move(filters)), m_position(position) {
    for (IBaseFilter* f : m_filters) f->AddRef();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumFilters) {
      *ppv = static_cast<IEnumFilters*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
  }
  STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    // The count may be left out only when one filter is asked for; with more, the caller could not
    // tell how many slots were filled.
    if (ppFilter == nullptr || (pcFetched == nullptr && cFilters != 1)) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < cFilters && m_position < m_filters.size()) {
      ppFilter[fetched] = m_filters[m_position++];
      ppFilter[fetched]->AddRef();
      ++fetched;
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    return fetched == cFilters ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cFilters) override {
    // m_position never passes the size, so this subtraction cannot wrap, while adding cFilters to
    // the position first could. With 3 filters at position 1, Skip(2) moves to 3 and returns S_OK;
    // Skip(3) also ends at 3 but returns S_FALSE.
    if (cFilters > m_filters.size() - m_position) {
      m_position = static_cast<ULONG>(m_filters.size());
      return S_FALSE;
    }
    m_position += cFilters;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFilters** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumFilters(m_filters, m_position);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so the object can go away only through Release; it gives back the references taken by
  // the constructor.
  ~CEnumFilters() {
    for (IBaseFilter* f : m_filters) f->Release();
  }
  std::atomic<ULONG> m_refs{1};
  std::vector<IBaseFilter*> m_filters;
  ULONG m_position;
};

// Appends n in decimal, padded to at least four digits: base "Filter " and 7 give "Filter 0007".
// The digits are ASCII, so widening them one by one is enough.
std::u16string Numbered(const std::u16string& base, ULONG n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(n));
  std::u16string out = base;
  for (const char* p = digits; *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

// Frees what the media type points to, not the structure itself, which belongs to the caller. The
// fields are left empty, so a second call does nothing.
void FreeMediaTypeFields(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 && mt.pbFormat != nullptr) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

}  // namespace

IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  if (filter == nullptr || FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  // Next hands over one reference per pin. The matching pin keeps its reference for the caller and
  // ends the loop; the others are released on the way.
  while (found == nullptr && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

CFilterGraph* CFilterGraph::Create() {
  auto* graph = new (std::nothrow) CFilterGraph();
  if (graph == nullptr) return nullptr;
  if (CSystemClock* clock = CSystemClock::Create()) {
    // Stored directly rather than through SetSyncSource, which would add a second reference; there
    // are no filters to tell yet. If no clock could be made, m_pClock stays null and ClockTime
    // reports 0.
    graph->m_pClock = clock;  // the creation reference
  }
  return graph;
}

CFilterGraph::CFilterGraph() : m_timeFormat(TIME_FORMAT_MEDIA_TIME) {}

CFilterGraph::~CFilterGraph() {
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  // Must come before the loop below: RemoveFilter refuses to work unless the state is
  // State_Stopped, and the loop ends only when the list is empty. RemoveFilter takes the graph
  // lock again, which the recursive mutex allows.
  StopAll();
  while (!m_filters.empty()) RemoveFilter(m_filters.back().filter);
  if (m_pClock != nullptr) m_pClock->Release();
}

// The class has three interface bases, each with its own IUnknown part, so the casts choose the
// right one. IUnknown is answered with the IFilterGraph pointer every time, which keeps COM
// identity comparisons valid.
STDMETHODIMP CFilterGraph::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
    *ppv = static_cast<IFilterGraph*>(this);
  } else if (riid == IID_IMediaEventSink) {
    *ppv = static_cast<IMediaEventSink*>(this);
  } else if (riid == IID_IMediaSeeking) {
    *ppv = static_cast<IMediaSeeking*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CFilterGraph::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) CFilterGraph::Release() {
  const ULONG refs = --m_refs;
  if (refs == 0) delete this;
  return refs;
}

// Compares interface pointers as they are, without asking for IUnknown, so a filter must be passed
// by the same IBaseFilter pointer it was added with. The caller holds the graph lock.
bool CFilterGraph::Contains(IBaseFilter* filter) {
  for (const auto& e : m_filters) {
    if (e.filter == filter) return true;
  }
  return false;
}

bool CFilterGraph::PinInGraph(IPin* pin) {
  IBaseFilter* f = FilterOf(pin);
  return f != nullptr && Contains(f);
}

// ---- IFilterGraph ---------------------------------------------------------------------------

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (pFilter == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  if (Contains(pFilter)) return E_INVALIDARG;
  HRESULT result = S_OK;
  std::u16string name = pName != nullptr ? std::u16string(pName) : std::u16string();
  // A base of MAX_FILTER_NAME - 6 characters, a space, four digits and the terminating zero fill
  // the limit exactly. The cut comes before the duplicate check, so two long names that differ
  // only past the cut count as duplicates.
  if (name.size() >= MAX_FILTER_NAME - 6) name.resize(MAX_FILTER_NAME - 6);  // room for " NNNN"
  auto taken = [&](const std::u16string& n) {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == n; });
  };
  if (name.empty()) {
    // The counter is raised before use and shared with the duplicate case below: a first unnamed
    // filter becomes "Filter 0001", and a second "Sink" added after it becomes "Sink 0002". The
    // loop steps over numbers that callers have already used in names of their own.
    do name = Numbered(u"Filter ", ++m_nameCounter);
    while (taken(name));
  } else if (taken(name)) {
    const std::u16string base = name + u" ";
    do name = Numbered(base, ++m_nameCounter);
    while (taken(name));
    result = VFW_S_DUPLICATE_NAME;
  }
  pFilter->AddRef();
  // The entry is in the list before JoinFilterGraph runs, so a filter that looks itself up in the
  // graph from that call finds itself. A failed join takes the entry and the reference back.
  m_filters.push_back(Entry{pFilter, name});
  const HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
  if (FAILED(hr)) {
    m_filters.pop_back();
    pFilter->Release();
    return hr;
  }
  // A filter added later gets the graph's current clock here, as SetSyncSource reaches only the
  // filters present at the time of its call. A null m_pClock means no clock.
  pFilter->SetSyncSource(m_pClock);
  return result;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (pFilter == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter == pFilter; });
  // Membership is tested before the state, so a filter that is not in the graph gives
  // VFW_E_NOT_FOUND even while the graph runs.
  if (it == m_filters.end()) return VFW_E_NOT_FOUND;
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  std::vector<IPin*> pins = PinsOf(pFilter);
  for (IPin* pin : pins) {
    // PeerOf returns a counted pin. That reference is held until both ends are disconnected, since
    // the connection itself may be what kept the peer alive.
    if (IPin* peer = PeerOf(pin)) {
      peer->Disconnect();
      pin->Disconnect();
      peer->Release();
    }
  }
  ReleaseAll(pins);
  m_filters.erase(it);
  pFilter->SetSyncSource(nullptr);
  pFilter->JoinFilterGraph(nullptr, nullptr);
  // The graph's reference goes last: it may be the final one, and the two calls above still need
  // the filter.
  pFilter->Release();
  return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  std::vector<IBaseFilter*> filters;
  for (const auto& e : m_filters) filters.push_back(e.filter);
  *ppEnum = new (std::nothrow) CEnumFilters(std::move(filters));
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (pName == nullptr || ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  for (const auto& e : m_filters) {
    // An exact, case-sensitive comparison. AddFilter renames duplicates, so at most one entry can
    // match.
    if (e.name == pName) {
      *ppFilter = e.filter;
      e.filter->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!PinInGraph(ppinOut) || !PinInGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
  // The order of the arguments matters: a pair passed input first is refused here, not swapped.
  if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return ppinOut->Connect(ppinIn, pmt);
}

HRESULT CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) { return ConnectDirect(ppinOut, ppinIn, nullptr); }

STDMETHODIMP CFilterGraph::Reconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  IPin* peer = PeerOf(ppin);
  if (peer == nullptr) return VFW_E_NOT_CONNECTED;
  // The caller may pass either end of the connection; the two are sorted out here because Connect
  // is called on the output pin.
  IPin* out = DirectionOf(ppin) == PINDIR_OUTPUT ? ppin : peer;
  IPin* in = out == ppin ? peer : ppin;
  AM_MEDIA_TYPE mt{};
  // The type has to be read while the pins are still connected, as a disconnected pin has none to
  // report. It fills mt with memory that this method then owns and frees below.
  const bool haveType = SUCCEEDED(out->ConnectionMediaType(&mt));
  in->Disconnect();
  out->Disconnect();
  HRESULT hr = out->Connect(in, haveType ? &mt : nullptr);
  // If the old type is no longer accepted, the pins get a second try in which they negotiate
  // freely. If that fails too, they stay disconnected and the failure is returned.
  if (FAILED(hr) && haveType) hr = out->Connect(in, nullptr);
  if (haveType) FreeMediaTypeFields(mt);
  peer->Release();
  return hr;
}

STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  return ppin->Disconnect();
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource() {
  CSystemClock* clock = CSystemClock::Create();
  if (clock == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = SetSyncSource(clock);
  // SetSyncSource takes its own reference when it accepts the clock, so the creation reference is
  // dropped on success and failure alike. When the graph is not stopped, this destroys the unused
  // clock.
  clock->Release();
  return hr;
}

HRESULT CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  // The new clock is referenced before the old one is released. If both are the same object and
  // the graph holds its last reference, the other order would destroy it.
  if (pClock != nullptr) pClock->AddRef();
  if (m_pClock != nullptr) m_pClock->Release();
  m_pClock = pClock;
  HRESULT result = S_OK;
  for (const auto& e : m_filters) {
    const HRESULT hr = e.filter->SetSyncSource(pClock);
    // One filter's refusal does not keep the clock from the rest, nor does it bring the old clock
    // back; the first failure is what the caller sees.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

IReferenceClock* CFilterGraph::GetSyncSource() {
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  if (m_pClock != nullptr) m_pClock->AddRef();
  return m_pClock;
}

// ---- topology ---------------------------------------------------------------------------------

std::vector<IBaseFilter*> CFilterGraph::DownstreamFirst() {
  // Depth-first along output connections; a filter is listed after everything downstream of it.
  std::vector<IBaseFilter*> order;
  std::vector<IBaseFilter*> visiting;
  // A std::function, because a lambda has to be able to name itself to recurse. For a source
  // feeding a splitter with outputs to A and B, the result is A, B, splitter, source when A's pin
  // comes first.
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    if (std::find(order.begin(), order.end(), f) != order.end()) return;
    // Entries are never taken out of visiting, so finished filters are in it as well; the test
    // above catches those first. What is left here is a filter still being visited, and going into
    // it again would never end.
    if (std::find(visiting.begin(), visiting.end(), f) != visiting.end()) return;  // a loop
    visiting.push_back(f);
    std::vector<IPin*> pins = PinsOf(f);
    for (IPin* pin : pins) {
      if (DirectionOf(pin) != PINDIR_OUTPUT) continue;
      if (IPin* peer = PeerOf(pin)) {
        IBaseFilter* down = FilterOf(peer);
        peer->Release();
        // The walk stays inside the graph: a peer whose filter was not added here is ignored. The
        // pointers put in the list rely on the references held in m_filters.
        if (down != nullptr && Contains(down)) visit(down);
      }
    }
    ReleaseAll(pins);
    order.push_back(f);
  };
  // Starting from every filter, not just from sources, brings in unconnected filters and separate
  // chains.
  for (const auto& e : m_filters) visit(e.filter);
  return order;
}

std::vector<IBaseFilter*> CFilterGraph::Renderers() {
  std::vector<IBaseFilter*> renderers;
  for (const auto& e : m_filters) {
    // Only connected pins count. A filter with no connections is therefore not a renderer, while a
    // splitter whose outputs are all unconnected is one, and completion then waits for its report.
    bool input = false;
    bool output = false;
    std::vector<IPin*> pins = PinsOf(e.filter);
    for (IPin* pin : pins) {
      if (IPin* peer = PeerOf(pin)) {
        (DirectionOf(pin) == PINDIR_OUTPUT ? output : input) = true;
        peer->Release();
      }
    }
    ReleaseAll(pins);
    if (input && !output) renderers.push_back(e.filter);
  }
  return renderers;
}

std::vector<IMediaSeeking*> CFilterGraph::Seekers() {
  std::vector<IMediaSeeking*> seekers;
  // The most recently added renderer first, the order in which the system's graph asks them.
  std::vector<IBaseFilter*> renderers = Renderers();
  std::reverse(renderers.begin(), renderers.end());
  for (IBaseFilter* renderer : renderers) {
    std::vector<IPin*> pins = PinsOf(renderer);
    for (IPin* pin : pins) {
      if (DirectionOf(pin) != PINDIR_INPUT) continue;
      IPin* upstream = PeerOf(pin);
      if (upstream == nullptr) continue;
      IMediaSeeking* seeking = nullptr;
      // The seeking reference passes to the caller, which gives it back with ReleaseSeekers.
      // Upstream pins without IMediaSeeking are left out, so the list may be empty.
      if (SUCCEEDED(upstream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) &&
          seeking != nullptr) {
        seekers.push_back(seeking);
      }
      upstream->Release();
    }
    ReleaseAll(pins);
  }
  return seekers;
}

// ---- states -----------------------------------------------------------------------------------

REFERENCE_TIME CFilterGraph::ClockTime() {
  REFERENCE_TIME t = 0;
  if (m_pClock != nullptr) m_pClock->GetTime(&t);
  return t;
}

void CFilterGraph::ResetCompletion(bool keepAbort) {
  // Renderers() calls into pins, so it runs before the event lock is taken. Were the lock held, a
  // filter that called Notify from one of those calls would block on this non-recursive mutex.
  std::vector<IBaseFilter*> renderers = Renderers();
  std::lock_guard<std::mutex> lock(m_eventLock);
  m_renderers = std::move(renderers);
  m_completed.clear();
  // Even when an abort is kept, the renderer list and the reports have been renewed above; only
  // the completion flag and its code survive.
  if (keepAbort && m_bComplete && (m_completeCode == EC_ERRORABORT || m_completeCode == EC_USERABORT)) return;
  m_bComplete = false;
  m_completeCode = 0;
}

// The cleanup used by failed transitions and the destructor. Unlike Stop, it ignores the filters'
// results, leaves the completion state alone and does not rewind.
void CFilterGraph::StopAll() {
  for (IBaseFilter* f : DownstreamFirst()) f->Stop();
  m_state = State_Stopped;
  m_bStarted = false;
  m_bPausedFromRun = false;
}

HRESULT CFilterGraph::PauseLocked() {
  if (m_state == State_Paused) return S_OK;
  // Done before the filters are paused, so that an EC_COMPLETE posted during the pause counts for
  // the new run and is not wiped.
  if (m_state == State_Stopped) ResetCompletion();
  const bool fromRun = m_state == State_Running;
  HRESULT result = S_OK;
  for (IBaseFilter* f : DownstreamFirst()) {
    const HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      StopAll();
      return hr;
    }
    if (hr == S_FALSE) result = S_FALSE;
  }
  if (fromRun) {
    // Marks where stream time stands still. RunLocked uses it to shift the start time, and
    // StreamTime uses it as the current time while paused.
    m_rtPausedAt = ClockTime();
    m_bPausedFromRun = true;
  }
  m_state = State_Paused;
  return result;
}

HRESULT CFilterGraph::RunLocked() {
  if (m_state == State_Running) return S_OK;
  HRESULT result = S_OK;
  if (m_state == State_Stopped) {
    // A failure has already stopped the filters inside PauseLocked. S_FALSE is kept and returned
    // after a successful run.
    result = PauseLocked();
    if (FAILED(result)) return result;
  }
  const REFERENCE_TIME now = ClockTime();
  if (m_bStarted && m_bPausedFromRun) {
    // Example: a run at clock 5,000,000 sets the start to 5,100,000. Paused at 8,000,000, stream
    // time is 2,900,000; run again at 9,000,000, the start moves to 6,100,000 and stream time goes
    // on from 2,900,000.
    m_rtStart += now - m_rtPausedAt;  // stream time stood still while paused
  } else {
    m_rtStart = now + kRunDelay;
    m_bStarted = true;
  }
  m_bPausedFromRun = false;
  {
    // Renderers connected since the last count (none, normally) are counted from now on.
    std::vector<IBaseFilter*> renderers = Renderers();
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_renderers = std::move(renderers);
  }
  for (IBaseFilter* f : DownstreamFirst()) {
    // Every filter gets the same start time, which is what keeps their streams in step.
    const HRESULT hr = f->Run(m_rtStart);
    if (FAILED(hr)) {
      StopAll();
      return hr;
    }
  }
  m_state = State_Running;
  return result;
}

HRESULT CFilterGraph::Pause() {
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  return PauseLocked();
}

HRESULT CFilterGraph::Run() {
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  return RunLocked();
}

HRESULT CFilterGraph::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  HRESULT result = S_OK;
  // Saved before the state changes. Stop on a stopped graph still calls Stop on the filters and
  // resets completion, but it does not rewind.
  const bool wasStopped = m_state == State_Stopped;
  // As the system's graph does, a running graph passes through paused: every filter is paused,
  // downstream first, before any is stopped.
  if (m_state == State_Running) {
    for (IBaseFilter* f : DownstreamFirst()) f->Pause();
  }
  for (IBaseFilter* f : DownstreamFirst()) {
    const HRESULT hr = f->Stop();
    // A failing filter does not end the loop: the rest are still stopped, the graph counts as
    // stopped, and the first failure is returned.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  m_state = State_Stopped;
  m_bStarted = false;
  m_bPausedFromRun = false;
  // Comes after the filters have stopped, so reports posted during the stop do not make the next
  // wait return early. Recorded events stay in m_events.
  ResetCompletion();
  if (!wasStopped && m_bRewindOnStop) {
    // Then the stopped graph is sought to the start of its last seek, so that the next run
    // begins there. Pins that cannot seek are left alone.
    std::vector<IMediaSeeking*> seekers = Seekers();
    for (IMediaSeeking* s : seekers) {
      // A fresh copy for each pin, because AM_SEEKING_ReturnTime lets the pin write its own result
      // into the variable. Passing one variable along would hand one pin's answer to the next.
      LONGLONG current = m_rtSeekStart;
      s->SetPositions(&current, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, nullptr,
                      AM_SEEKING_NoPositioning);
    }
    ReleaseSeekers(seekers);
  }
  return result;
}

HRESULT CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState) {
  if (pState == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  HRESULT result = S_OK;
  // One deadline covers all filters together. With a timeout of 100 ms, if the first filter takes
  // 70, the next gets about 30; once the time is used up, the remaining ones are still asked, with
  // a wait of 0.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliSecsTimeout);
  for (IBaseFilter* f : DownstreamFirst()) {
    DWORD wait = 0;
    if (dwMilliSecsTimeout == INFINITE) {
      wait = INFINITE;
    } else {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    }
    FILTER_STATE s = State_Stopped;
    const HRESULT hr = f->GetState(wait, &s);
    if (FAILED(hr)) {
      result = hr;
      break;
    }
    // An unfinished transition outranks VFW_S_CANT_CUE, whichever filter comes first: it
    // overwrites that result, while VFW_S_CANT_CUE replaces only S_OK. A failure outranks both and
    // ends the loop.
    if (hr == VFW_S_STATE_INTERMEDIATE) {
      result = hr;
    } else if (hr == VFW_S_CANT_CUE && result == S_OK) {
      result = hr;
    }
  }
  *pState = m_state;
  return result;
}

REFERENCE_TIME CFilterGraph::StreamTime() {
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  if (!m_bStarted) return 0;
  const REFERENCE_TIME now = m_state == State_Running ? ClockTime() : m_rtPausedAt;
  // During the delay that RunLocked adds, the clock is still before m_rtStart; stream time is then
  // 0, not negative.
  return now > m_rtStart ? now - m_rtStart : 0;
}

// ---- events -----------------------------------------------------------------------------------

STDMETHODIMP CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  std::lock_guard<std::mutex> lock(m_eventLock);
  // Recorded first, so events that arrive after completion are still listed, though they no longer
  // change the completion code.
  m_events.push_back(GraphEvent{EventCode, EventParam1, EventParam2});
  if (m_bComplete) return S_OK;
  if (EventCode == EC_ERRORABORT || EventCode == EC_USERABORT) {
    m_bComplete = true;
    m_completeCode = EventCode;
  } else if (EventCode == EC_COMPLETE) {
    // A renderer names itself in the second parameter; an unnamed report counts for one renderer.
    auto* sender = reinterpret_cast<IBaseFilter*>(EventParam2);
    // The parameter is only compared with known pointers, never followed, so any value may arrive
    // here.
    const bool known = std::find(m_renderers.begin(), m_renderers.end(), sender) != m_renderers.end();
    if (!known) {
      sender = nullptr;
      // An unnamed report goes to the first renderer that has not reported yet: with A, B and C,
      // and A done, it counts for B.
      for (IBaseFilter* r : m_renderers) {
        if (std::find(m_completed.begin(), m_completed.end(), r) == m_completed.end()) {
          sender = r;
          break;
        }
      }
    }
    // A renderer that reports twice counts once, so it cannot stand in for one that is still
    // playing.
    if (sender != nullptr && std::find(m_completed.begin(), m_completed.end(), sender) == m_completed.end()) {
      m_completed.push_back(sender);
    }
    // With no renderers at all, the comparison is 0 >= 0 and the first EC_COMPLETE completes the
    // graph.
    if (m_completed.size() >= m_renderers.size()) {
      m_bComplete = true;
      m_completeCode = EC_COMPLETE;
    }
  }
  if (m_bComplete) m_eventCond.notify_all();
  return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(DWORD dwTimeout, LONG* pEvCode) {
  std::unique_lock<std::mutex> lock(m_eventLock);
  if (dwTimeout == INFINITE) {
    // The condition is tested before sleeping and after each wakeup, so a graph that is already
    // complete returns at once and a spurious wakeup does no harm. Waiting does not clear the
    // flag: a second call returns the same code until ResetCompletion.
    m_eventCond.wait(lock, [&] { return m_bComplete; });
  } else if (!m_eventCond.wait_for(lock, std::chrono::milliseconds(dwTimeout), [&] { return m_bComplete; })) {
    if (pEvCode != nullptr) *pEvCode = 0;
    return E_ABORT;
  }
  if (pEvCode != nullptr) *pEvCode = m_completeCode;
  return S_OK;
}

std::vector<GraphEvent> CFilterGraph::Events() {
  std::lock_guard<std::mutex> lock(m_eventLock);
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // posting.
  return m_events;
}

void CFilterGraph::ClearEvents() {
  std::lock_guard<std::mutex> lock(m_eventLock);
  // Empties the record only. Completion is kept separately, so WaitForCompletion still succeeds
  // afterwards on a complete graph.
  m_events.clear();
}
