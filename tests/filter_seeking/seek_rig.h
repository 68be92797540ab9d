// The splitter in the host's playback graph for the seeking tests: file source, splitter, one
// recording sink per output pin, the graph's IMediaSeeking; the seeking media with what ffprobe
// lists in them; a reader whose reads past a point wait until the test lets them go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filter/mkv_splitter.h"
#include "filter/output_pin.h"
#include "host/graph.h"

namespace seekrig {

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr REFERENCE_TIME kMs = 10000;

// The folder of the seeking media (made once per run by tests/filter_seeking/make_media.sh);
// empty when it cannot be made.
std::string MediaDir();

// One block as ffprobe lists it (laced frames merged into their block), times in 100 ns.
struct Packet {
  REFERENCE_TIME rtTime = 0;
  std::int64_t dataPosition = 0;
  std::int64_t size = 0;
  bool key = false;
};
struct Probe {
  std::vector<Packet> video;  // in file order
  std::vector<Packet> audio;
  REFERENCE_TIME rtFirst = 0;  // the earliest packet time: sample times count from there
};
Probe ReadProbe(const std::string& mediaPath);

// An IAsyncReader over a file whose SyncReads at or after a position wait while the gate is
// closed (a flush lets them through). Reads of the thread that closed the gate (the seek's own)
// always pass.
class CGatedReader final : public IAsyncReader {
 public:
  static CGatedReader* Create(const std::string& path);  // one reference; null on failure
  void Close(LONGLONG llFrom);
  void Open();
  // SyncReads waiting at the gate now.
  int Waiting();
  // Length answers E_FAIL while set (a source whose length cannot be had any more).
  void FailLength(bool fail) { m_bFailLength = fail; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  explicit CGatedReader(IAsyncReader* inner) : m_pInner(inner) {}
  ~CGatedReader();
  IAsyncReader* m_pInner;
  std::atomic<ULONG> m_refs{1};
  std::mutex m_lock;
  std::condition_variable m_cond;
  LONGLONG m_llFrom = -1;  // -1: open
  bool m_bFlushing = false;
  int m_nWaiting = 0;
  std::thread::id m_passer;
  std::atomic<bool> m_bFailLength{false};
};

struct RigOptions {
  bool pace = false;  // the graph keeps its clock and the sinks pace to it
  bool gated = false;  // the source reads through a CGatedReader (Rig::gate)
};

class Rig {
 public:
  Rig() = default;
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  HRESULT Open(const std::string& path, const RigOptions& options = RigOptions());

  CFilterGraph* Graph() const { return playback->Graph(); }
  CSplitterOutputPin* Pin(const std::u16string& name) const;
  CSinkFilter* Sink(const std::u16string& name) const;
  // The pin's IMediaSeeking (one reference; release it), null when the pin gives none.
  IMediaSeeking* Seeking(const std::u16string& name) const;
  // Every connected sink has seen end of stream since its last flush.
  bool WaitForEnd(DWORD timeoutMs) const;
  // The events of a sink from its last EndFlush on (all of them without a flush).
  std::vector<SinkEvent> LastSegment(const std::u16string& name) const;

  CMkvSplitter* filter = nullptr;  // one reference
  std::unique_ptr<CPlaybackGraph> playback;
  CGatedReader* gate = nullptr;  // one reference, with RigOptions::gated
};

}  // namespace seekrig
