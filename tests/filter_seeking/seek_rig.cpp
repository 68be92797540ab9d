/*
 * Builds the playback graph for seeking tests and lets a test hold the reading thread at a chosen
 * file position. Rig::Open chains a file reader, optionally wrapped in a CGatedReader, into a
 * source, the splitter and recording sinks; the other Rig methods look up pins and sinks and cut
 * out the events after the last flush. The gate's position, flush flag and waiting count are
 * shared between the test and reading threads under one mutex. ReadProbe supplies the packets to
 * expect from the file.
 */
#include "tests/filter_seeking/seek_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

#include "host/file_reader.h"
#include "tests/engine_open/oracle.h"
#include "tests/support/host_environment.h"

namespace seekrig {
namespace {

// Registered during static initialisation, before the tests run. googletest takes ownership of the
// environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new nvtest::HostEnvironment("nv_seeking"));

}  // namespace

std::string MediaDir() {
  // Runs once per process; an empty result from a missing variable or a failed script is kept as
  // well.
  static const std::string dir = [] {
    const std::string corpus = oracle::CorpusDir();
    const char* source = std::getenv("NV_SOURCE_DIR");
    if (corpus.empty() || source == nullptr) return std::string();
    const std::string command = "bash '" + std::string(source) + "/tests/filter_seeking/make_media.sh' '" +
                                corpus + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    return corpus + "/filter_seeking";
  }();
  return dir;
}

Probe ReadProbe(const std::string& mediaPath) {
  Probe probe;
  const oracle::Json json = oracle::ReadJson(mediaPath + ".packets.json");
  std::map<int, std::string> kinds;
  const oracle::Json& streams = json["streams"];
  for (std::size_t i = 0; i < streams.size(); ++i) {
    kinds[static_cast<int>(streams[i]["index"].Num())] = streams[i]["codec_type"].Str();
  }
  const oracle::Json& packets = json["packets"];
  bool any = false;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const oracle::Json& p = packets[i];
    // An index missing from the stream list yields an empty kind here, so its packet is skipped
    // just like a subtitle packet.
    const std::string kind = kinds[static_cast<int>(p["stream_index"].Num())];
    std::vector<Packet>* list = kind == "video" ? &probe.video : kind == "audio" ? &probe.audio : nullptr;
    if (list == nullptr) continue;
    Packet packet;
    // ffprobe lists Matroska times in milliseconds (time base 1/1000).
    packet.rtTime = static_cast<REFERENCE_TIME>(p["pts"].Num()) * kMs;
    packet.dataPosition = static_cast<std::int64_t>(p["pos"].Num());
    packet.size = static_cast<std::int64_t>(p["size"].Num());
    packet.key = p["flags"].Str().find('K') != std::string::npos;
    // The flag makes the first packet set rtFirst whatever its value. Without it the initial 0
    // would win: times of 70000 and 50000 must give 50000.
    if (!any || packet.rtTime < probe.rtFirst) probe.rtFirst = packet.rtTime;
    any = true;
    if (!list->empty() && list->back().dataPosition == packet.dataPosition) {
      list->back().rtTime = std::min(list->back().rtTime, packet.rtTime);
      list->back().size += packet.size;
      continue;
    }
    list->push_back(packet);
  }
  // File order can differ from time order when video frames are reordered, so positions are
  // compared, not times.
  const auto byPosition = [](const Packet& a, const Packet& b) { return a.dataPosition < b.dataPosition; };
  std::sort(probe.video.begin(), probe.video.end(), byPosition);
  std::sort(probe.audio.begin(), probe.audio.end(), byPosition);
  return probe;
}

// ---- CGatedReader ----------------------------------------------------------------------------

CGatedReader* CGatedReader::Create(const std::string& path) {
  IAsyncReader* inner = nullptr;
  if (FAILED(CreateFileReader(path.c_str(), &inner))) return nullptr;
  // The reference on inner passes to the new object, whose destructor releases it.
  return new CGatedReader(inner);
}

CGatedReader::~CGatedReader() { m_pInner->Release(); }

// Call this on the thread that will seek, since that thread is remembered as the one whose reads
// pass. A negative position leaves the gate open.
void CGatedReader::Close(LONGLONG llFrom) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_llFrom = llFrom;
  m_passer = std::this_thread::get_id();
}

void CGatedReader::Open() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_llFrom = -1;
  }
  // The position changes under the lock, so a reader cannot miss it between testing the condition
  // and sleeping.
  m_cond.notify_all();
}

int CGatedReader::Waiting() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nWaiting;
}

STDMETHODIMP CGatedReader::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
    *ppv = static_cast<IAsyncReader*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CGatedReader::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) CGatedReader::Release() {
  // The count is copied because members must not be touched after delete.
  const ULONG refs = --m_refs;
  if (refs == 0) delete this;
  return refs;
}

STDMETHODIMP CGatedReader::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                            IMemAllocator** ppActual) {
  return m_pInner->RequestAllocator(pPreferred, pProps, ppActual);
}
STDMETHODIMP CGatedReader::Request(IMediaSample* pSample, DWORD_PTR dwUser) { return m_pInner->Request(pSample, dwUser); }
STDMETHODIMP CGatedReader::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  return m_pInner->WaitForNext(dwTimeout, ppSample, pdwUser);
}
STDMETHODIMP CGatedReader::SyncReadAligned(IMediaSample* pSample) { return m_pInner->SyncReadAligned(pSample); }

STDMETHODIMP CGatedReader::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  {
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_nWaiting;
    const bool passer = std::this_thread::get_id() == m_passer;
    // Just the start of a read is compared: with the gate closed at 5000, a read at 4999 passes
    // even if it runs further, while one at 5000 waits.
    m_cond.wait(lock, [&] { return passer || m_llFrom < 0 || llPosition < m_llFrom || m_bFlushing; });
    --m_nWaiting;
  }
  // The lock is dropped before the real read, so Close, Open and Waiting do not block behind file
  // access.
  return m_pInner->SyncRead(llPosition, lLength, pBuffer);
}

STDMETHODIMP CGatedReader::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (m_bFailLength) return E_FAIL;
  return m_pInner->Length(pTotal, pAvailable);
}

// Held reads are let go before the inner reader is flushed. The gate position stays as it was, so
// reads after EndFlush can wait again.
STDMETHODIMP CGatedReader::BeginFlush() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bFlushing = true;
  }
  m_cond.notify_all();
  return m_pInner->BeginFlush();
}

STDMETHODIMP CGatedReader::EndFlush() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bFlushing = false;
  }
  return m_pInner->EndFlush();
}

// ---- Rig -------------------------------------------------------------------------------------------

Rig::~Rig() {
  // The gate opens first, because a reading thread still held there could stall the teardown of
  // the graph. The null checks cover an Open that failed early or never ran.
  if (gate != nullptr) gate->Open();
  playback.reset();
  if (filter != nullptr) filter->Release();
  if (gate != nullptr) gate->Release();
}

HRESULT Rig::Open(const std::string& path, const RigOptions& options) {
  IAsyncReader* reader = nullptr;
  HRESULT hr = S_OK;
  if (options.gated) {
    gate = CGatedReader::Create(path);
    if (gate == nullptr) return E_FAIL;
    // Create's own reference travels in reader and is released below; this second one belongs to
    // the Rig.
    gate->AddRef();
    reader = gate;
  } else {
    hr = CreateFileReader(path.c_str(), &reader);
    if (FAILED(hr)) return hr;
  }
  CAsyncFileSource* source = nullptr;
  hr = CAsyncFileSource::CreateFromReader(reader, FileSourceOptions(), &source);
  reader->Release();
  if (FAILED(hr)) return hr;
  filter = new CMkvSplitter(nullptr, &hr);
  // Taken even if the constructor reported failure through hr, so the destructor has one reference
  // to release either way.
  filter->AddRef();
  if (SUCCEEDED(hr)) {
    const bool pace = options.pace;
    hr = CPlaybackGraph::Build(
        source, filter,
        [pace](const std::u16string&) {
          SinkOptions sink;
          sink.bPaceToClock = pace;
          return sink;
        },
        &playback);
  }
  source->Release();
  // The clock can be removed only once Build has produced the graph. Unpaced runs then go as fast
  // as data flows.
  if (SUCCEEDED(hr) && !options.pace) hr = playback->Graph()->SetSyncSource(nullptr);
  return hr;
}

CSplitterOutputPin* Rig::Pin(const std::u16string& name) const { return filter->FindOutputPin(name.c_str()); }

CSinkFilter* Rig::Sink(const std::u16string& name) const {
  for (const PlaybackPin& pin : playback->Pins()) {
    // A pin whose connection failed counts as having no sink, so callers get null for it.
    if (pin.name == name && SUCCEEDED(pin.hrConnect)) return pin.sink;
  }
  return nullptr;
}

IMediaSeeking* Rig::Seeking(const std::u16string& name) const {
  CSplitterOutputPin* pin = Pin(name);
  if (pin == nullptr) return nullptr;
  IMediaSeeking* seeking = nullptr;
  if (FAILED(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) return nullptr;
  return seeking;
}

bool Rig::WaitForEnd(DWORD timeoutMs) const {
  for (const PlaybackPin& pin : playback->Pins()) {
    // The timeout applies to each sink in turn: two sinks with 30000 ms may take up to 60000 ms
    // together.
    if (SUCCEEDED(pin.hrConnect) && !pin.sink->WaitForEndOfStream(timeoutMs)) return false;
  }
  return true;
}

std::vector<SinkEvent> Rig::LastSegment(const std::u16string& name) const {
  CSinkFilter* sink = Sink(name);
  if (sink == nullptr) return {};
  const std::vector<SinkEvent> events = sink->Events();
  std::size_t from = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Later flushes overwrite earlier ones. For NewSegment, Sample, BeginFlush, EndFlush,
    // NewSegment the start index becomes 4, leaving the last event; if EndFlush is the final
    // event, the result is empty.
    if (events[i].kind == SinkEventKind::EndFlush) from = i + 1;
  }
  return std::vector<SinkEvent>(events.begin() + static_cast<std::ptrdiff_t>(from), events.end());
}

}  // namespace seekrig
