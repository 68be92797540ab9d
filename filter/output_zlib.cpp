// The output pin's copy of zlib-compressed frames: inflated straight into the sample buffer, so
// the frame is still copied once (by zlib, as it inflates).
#include <memory>
#include <new>
#include <utility>

#include "platform/os/trace.h"
#include "filter/output_pin.h"
#include "filter/sequential_allocator.h"

namespace {

const char* InflateFailureText(HRESULT hr) {
  if (hr == kInflateTooLarge) return "it inflates past the largest frame";
  if (hr == E_OUTOFMEMORY) return "no memory for the inflate state";
  if (hr == E_NOTIMPL) return "built without zlib";
  return "damaged data";
}

}  // namespace

HRESULT CSplitterOutputPin::InflateSample(const BYTE* data, std::uint64_t length, LONG largeTaken,
                                          IMediaSample** ppSample, bool* pLarge) {
  *ppSample = nullptr;
  *pLarge = false;
  if (m_pSeqAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  if (m_pInflater == nullptr) {
    m_pInflater.reset(new (std::nothrow) CZlibInflater());
    if (m_pInflater == nullptr) return E_OUTOFMEMORY;
  }
  ComPtr<IMediaSample> sample;
  BYTE* buffer = nullptr;
  HRESULT hr = GetSampleBuffer(0, sample.Put(), &buffer);
  if (FAILED(hr)) return hr;
  std::uint64_t written = 0;
  hr = m_pInflater->Inflate(data, length, buffer, static_cast<std::uint64_t>(sample->GetSize()), &written);
  // Past the pin's buffers: the large-frame pool, as for an uncompressed frame of that size. Its
  // inflated size shows only by inflating, so the pool grows (twice the size each time, or to
  // the pool's own size first) until the frame fits or the largest frame is reached.
  std::uint64_t capacity = static_cast<std::uint64_t>(sample->GetSize());
  while (hr == kInflateTooLarge && capacity < kMaxFrameBytes) {
    sample.Reset();
    std::uint64_t next = 2 * capacity;
    if (m_pLargeAllocator != nullptr && static_cast<std::uint64_t>(m_lLargeSize) > capacity) {
      next = static_cast<std::uint64_t>(m_lLargeSize);
    }
    if (next > kMaxFrameBytes) next = kMaxFrameBytes;
    hr = PrepareLargeBuffers(next, largeTaken + 1);
    if (FAILED(hr)) return hr;
    if (largeTaken >= m_lLargeUsable) return E_FAIL;
    capacity = static_cast<std::uint64_t>(m_lLargeSize);
    hr = GetSampleBuffer(capacity, sample.Put(), &buffer);
    if (FAILED(hr)) return hr;
    *pLarge = true;
    hr = m_pInflater->Inflate(data, length, buffer, static_cast<std::uint64_t>(sample->GetSize()), &written);
  }
  if (FAILED(hr)) {
    sample.Reset();
    *pLarge = false;
    Trace(4, "MKVSplitter 0x%x DeliverBlock: zlib frame of %llu bytes dropped: %s", TraceAddress(this),
          static_cast<unsigned long long>(length), InflateFailureText(hr));
    return hr;
  }
  sample->SetActualDataLength(static_cast<LONG>(written));
  *ppSample = sample.Detach();
  return S_OK;
}

HRESULT CSplitterOutputPin::InflateText(const BYTE* data, std::uint64_t length, const BYTE** ppText,
                                        std::uint64_t* pLength) {
  if (m_pInflater == nullptr) {
    m_pInflater.reset(new (std::nothrow) CZlibInflater());
    if (m_pInflater == nullptr) return E_OUTOFMEMORY;
  }
  // The text becomes UTF-16 of at most twice its length in one buffer: more never fits.
  const std::uint64_t limit = m_lBufferSize > 2 ? (static_cast<std::uint64_t>(m_lBufferSize) - 2) / 2 : 0;
  std::uint64_t capacity = m_cbInflated != 0 ? m_cbInflated : (4 * length < limit ? 4 * length : limit);
  HRESULT hr;
  std::uint64_t written = 0;
  for (;;) {
    if (capacity > m_cbInflated || m_pInflated == nullptr) {
      std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[capacity + 1]);
      if (grown == nullptr) return E_OUTOFMEMORY;
      m_pInflated = std::move(grown);
      m_cbInflated = capacity;
    }
    hr = m_pInflater->Inflate(data, length, m_pInflated.get(), m_cbInflated, &written);
    if (hr != kInflateTooLarge || m_cbInflated >= limit) break;
    capacity = m_cbInflated > limit / 2 ? limit : 2 * m_cbInflated;
  }
  if (FAILED(hr)) {
    Trace(4, "MKVSplitter 0x%x DeliverSubtitle: zlib text of %llu bytes dropped: %s", TraceAddress(this),
          static_cast<unsigned long long>(length), InflateFailureText(hr));
    return hr;
  }
  *ppText = m_pInflated.get();
  *pLength = written;
  return S_OK;
}
