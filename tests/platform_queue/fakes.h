// Small doubles for the delivery-queue tests (the sample that records its releases is
// tests/support/com_fakes.h): a downstream pin (IPin + IMemInputPin) that logs every call it gets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/strmif.h"
#include "tests/support/com_fakes.h"
#include "tests/support/wait_until.h"

namespace nvtest {

// The downstream pin. Every call is logged as a line: "s:1,2" (a Receive or ReceiveMultiple with
// the sample identifiers: the int at the start of each sample's data), "seg:0-100@1", "eos",
// "bf", "ef". Receive results can be scripted; Receive can be made to block until released or
// until a BeginFlush arrives. It can also refuse batches, as a peer still pausing may: its
// ReceiveMultiple then answers S_FALSE with nothing processed, while Receive takes the sample.
class FakeInputPin : public IPin, public IMemInputPin {
 public:
  // Results for the next ReceiveMultiple calls, in order; S_OK once the list runs out.
  void ScriptResults(std::vector<HRESULT> results) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results = std::move(results);
  }
  // ReceiveMultiple waits (after logging) until Unblock or BeginFlush.
  void BlockReceive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_block = true;
  }
  void Unblock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_block = false;
    m_cond.notify_all();
  }
  void SetCanBlock(HRESULT hr) { m_canBlock = hr; }
  void RefuseBatches(bool refuse) { m_refuseBatches = refuse; }
  // Calls of each entry point so far.
  int ReceiveCalls() const { return m_receiveCalls.load(); }
  int ReceiveMultipleCalls() const { return m_receiveMultipleCalls.load(); }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
  }
  // Waits until the log has at least n lines (or nvtest::kDefaultWait passes); returns the log.
  std::vector<std::string> WaitForLog(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait_for(lock, kDefaultWait, [&] { return m_log.size() >= n; });
    return m_log;
  }
  // Waits until a ReceiveMultiple is blocked inside the pin.
  bool WaitUntilBlocked() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, kDefaultWait, [&] { return m_inside; });
  }
  // Downstream keeps a reference on every sample it receives (as a renderer holding a frame).
  void KeepSamples(bool keep) { m_keep = keep; }
  // Each ReceiveMultiple sleeps this long (a slow renderer).
  void SetDelay(std::chrono::microseconds delay) { m_delayUs = delay.count(); }
  std::thread::id LastReceiveThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastThread;
  }
  LONG Refs() const { return m_refs.load(); }

  // IUnknown (shared by both interfaces).
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPin) {
      *ppv = static_cast<IPin*>(this);
    } else if (riid == IID_IMemInputPin && m_offerMemInput) {
      *ppv = static_cast<IMemInputPin*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ++m_refs;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_refs); }
  void OfferMemInputPin(bool offer) { m_offerMemInput = offer; }

  // IPin.
  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
  STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override {
    Append("eos");
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.push_back("bf");
    m_block = false;
    m_cond.notify_all();
    return S_OK;
  }
  STDMETHODIMP EndFlush() override {
    Append("ef");
    return S_OK;
  }
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    Append("seg:" + std::to_string(tStart) + "-" + std::to_string(tStop) + "@" +
           std::to_string(static_cast<int>(dRate)));
    return S_OK;
  }

  // IMemInputPin.
  STDMETHODIMP GetAllocator(IMemAllocator**) override { return E_NOTIMPL; }
  STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* pSample) override {
    ++m_receiveCalls;
    LONG n = 0;
    return Take(&pSample, 1, &n);
  }
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override {
    ++m_receiveMultipleCalls;
    if (m_refuseBatches.load()) {
      *nSamplesProcessed = 0;
      return S_FALSE;
    }
    return Take(pSamples, nSamples, nSamplesProcessed);
  }
  STDMETHODIMP ReceiveCanBlock() override { return m_canBlock; }

 private:
  HRESULT Take(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
    std::string line = "s:";
    for (LONG i = 0; i < nSamples; ++i) {
      if (i > 0) line += ",";
      BYTE* pData = nullptr;
      int id = -1;
      if (pSamples[i]->GetPointer(&pData) == S_OK && pData != nullptr) std::memcpy(&id, pData, sizeof(id));
      line += std::to_string(id);
      if (m_keep) pSamples[i]->AddRef();
    }
    if (m_delayUs.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(m_delayUs.load()));
    std::unique_lock<std::mutex> lock(m_mutex);
    m_lastThread = std::this_thread::get_id();
    m_log.push_back(line);
    m_cond.notify_all();
    if (m_block) {
      m_inside = true;
      m_cond.notify_all();
      m_cond.wait(lock, [&] { return !m_block; });
      m_inside = false;
    }
    *nSamplesProcessed = nSamples;
    if (m_results.empty()) return S_OK;
    HRESULT hr = m_results.front();
    m_results.erase(m_results.begin());
    return hr;
  }

  void Append(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.push_back(line);
    m_cond.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<std::string> m_log;
  std::vector<HRESULT> m_results;
  bool m_block = false;
  bool m_inside = false;
  std::atomic<bool> m_keep{false};
  std::atomic<long long> m_delayUs{0};
  bool m_offerMemInput = true;
  std::atomic<bool> m_refuseBatches{false};
  std::atomic<int> m_receiveCalls{0};
  std::atomic<int> m_receiveMultipleCalls{0};
  HRESULT m_canBlock = S_OK;
  std::atomic<LONG> m_refs{1};
  std::thread::id m_lastThread;
};

}  // namespace nvtest
