#include "filter/output_pin.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/trace.h"
#include "filter/base_splitter.h"
#include "filter/sequential_allocator.h"
#include "mediatype/codec.h"
#include "platform/com/uuids.h"
#include "platform/os/text.h"

namespace {

// Buffers a packet-mode allocator never hands out: GetBuffer keeps them in reserve.
constexpr LONG kAllocatorReserve = 5;
// Per-frame duration when the interval gives none, and the length of a subtitle without one.
constexpr LONGLONG kDefaultFrameDuration = 10000;
constexpr REFERENCE_TIME kDefaultSubtitleDuration = 210000;
// How long a sample may wait in the delivery queue while the queue's thread collects a burst.
// The reading thread hands over about one block per 64 KiB chunk, paced by its 1 ms pause, and
// waking the queue's thread for every block cost more CPU than reading and parsing the file;
// 10 ms is well below a frame's duration and what renderers keep queued.
constexpr DWORD kDeliveryLatencyMs = 10;

bool SameKind(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype;
}

// SSA and ASS dialogue: the block holds ReadOrder, Layer, Style, Name, MarginL, MarginR,
// MarginV, Effect before the text. Writes the text without override blocks ("{...}") and with
// every "\N" turned into CR LF into out (room for length bytes; out may be data itself, as no
// byte is written ahead of the byte being read). Returns the bytes written, or -1 when the block
// has fewer than eight commas.
std::int64_t StripSsaFields(const BYTE* data, std::uint64_t length, BYTE* out) {
  std::uint64_t i = 0;
  for (int commas = 0; commas < 8; ++i) {
    if (i >= length) return -1;
    if (data[i] == ',') ++commas;
  }
  std::uint64_t n = 0;
  while (i < length) {
    const BYTE c = data[i];
    if (c == '{') {
      // An override block runs to the next '}'; an unclosed brace is text.
      std::uint64_t close = i + 1;
      while (close < length && data[close] != '}') ++close;
      if (close < length) {
        i = close + 1;
        continue;
      }
    } else if (c == '\\' && i + 1 < length && data[i + 1] == 'N') {
      out[n++] = '\r';
      out[n++] = '\n';
      i += 2;
      continue;
    }
    out[n++] = c;
    ++i;
  }
  return static_cast<std::int64_t>(n);
}

}  // namespace

CSplitterOutputPin::CSplitterOutputPin(CBaseSplitter* pFilter, HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin("CSplitterOutputPin", pFilter, pFilter->FilterLock(), phr, pName),
      CSplitterSeeking("CSplitterSeeking", static_cast<IPin*>(this), this, pFilter, phr, &pFilter->m_csSeeking),
      m_pSplitter(pFilter) {}

CSplitterOutputPin::~CSplitterOutputPin() {
  ClearMediaTypes();
  delete m_pQueue;
  m_pQueue = nullptr;
  DropPending();
  if (m_pSeqAllocator != nullptr) {
    m_pSeqAllocator->Decommit();
    m_pSeqAllocator->Release();
    m_pSeqAllocator = nullptr;
  }
  delete[] m_pTextScratch;
}

STDMETHODIMP CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) {
    // Only a pin whose filter reads a file seeks.
    BOOL readerConnected = FALSE;
    {
      CAutoLock lock(&m_pSplitter->m_csConnection);
      readerConnected = m_pSplitter->m_bReaderConnected;
    }
    if (!readerConnected) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CSplitterOutputPin::NonDelegatingAddRef() {
  CAutoLock lock(&m_csRef);
  return static_cast<ULONG>(++m_lRefCount);
}

STDMETHODIMP_(ULONG) CSplitterOutputPin::NonDelegatingRelease() {
  LONG count;
  {
    CAutoLock lock(&m_csRef);
    count = --m_lRefCount;
  }
  if (count == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}

// ---- offered types -------------------------------------------------------------------------------

HRESULT CSplitterOutputPin::AddMediaType(const AM_MEDIA_TYPE& mediaType) {
  HRESULT hr = S_OK;
  CMediaType* copy = new (std::nothrow) CMediaType(mediaType, &hr);
  if (copy == nullptr) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete copy;
    return E_OUTOFMEMORY;
  }
  CAutoLock lock(&m_csMediaTypes);
  if (m_mediaTypes.AddTail(copy) == nullptr) {
    delete copy;
    return E_OUTOFMEMORY;
  }
  IncrementTypeVersion();
  return S_OK;
}

void CSplitterOutputPin::ClearMediaTypes() {
  CAutoLock lock(&m_csMediaTypes);
  while (CMediaType* type = m_mediaTypes.RemoveHead()) delete type;
  IncrementTypeVersion();
}

int CSplitterOutputPin::MediaTypeCount() {
  CAutoLock lock(&m_csMediaTypes);
  return m_mediaTypes.GetCount();
}

HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock lock(&m_csMediaTypes);
  for (POSITION pos = m_mediaTypes.GetHeadPosition(); pos != nullptr;) {
    const CMediaType* offered = m_mediaTypes.GetNext(pos);
    if (SameKind(*offered, *pmt)) return S_OK;
  }
  return S_FALSE;
}

HRESULT CSplitterOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (pMediaType == nullptr) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  CAutoLock lock(&m_csMediaTypes);
  if (iPosition >= m_mediaTypes.GetCount()) return VFW_S_NO_MORE_ITEMS;
  POSITION pos = m_mediaTypes.GetHeadPosition();
  for (int i = 0; i < iPosition; ++i) pos = m_mediaTypes.Next(pos);
  return pMediaType->Set(*m_mediaTypes.Get(pos));
}

// ---- connection and allocator ----------------------------------------------------------------------

HRESULT CSplitterOutputPin::BreakConnect() {
  CBaseOutputPin::BreakConnect();
  if (m_pSeqAllocator != nullptr) {
    m_pSeqAllocator->Decommit();
    m_pSeqAllocator->Release();
    m_pSeqAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CSplitterOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return m_pSplitter->CompleteInputConnect(pReceivePin);
}

HRESULT CSplitterOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  if (ppAlloc == nullptr) return E_POINTER;
  *ppAlloc = nullptr;
  HRESULT hr = S_OK;
  CSequentialAllocator* allocator = new (std::nothrow) CSequentialAllocator(nullptr, &hr, FALSE);
  if (allocator == nullptr) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete allocator;
    return hr;
  }
  allocator->AddRef();
  *ppAlloc = allocator;
  return S_OK;
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
  if (pAlloc == nullptr || pProperties == nullptr) return E_POINTER;
  ALLOCATOR_PROPERTIES request = *pProperties;
  request.cBuffers = m_lBufferCount;
  request.cbBuffer = m_lBufferSize;
  request.cbAlign = 1;
  request.cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  return pAlloc->SetProperties(&request, &actual);
}

HRESULT CSplitterOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (pPin == nullptr || ppAlloc == nullptr) return E_POINTER;
  if (*ppAlloc != nullptr) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  HRESULT hr = InitAllocator(ppAlloc);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES props{};
  hr = DecideBufferSize(*ppAlloc, &props);
  if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(*ppAlloc, TRUE);
  ALLOCATOR_PROPERTIES actual{};
  if (SUCCEEDED(hr)) hr = (*ppAlloc)->GetProperties(&actual);
  if (FAILED(hr)) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
    return hr;
  }
  if (m_pSeqAllocator != nullptr) m_pSeqAllocator->Release();
  m_pSeqAllocator = static_cast<CSequentialAllocator*>(*ppAlloc);
  m_pSeqAllocator->AddRef();
  m_lUsableBuffers = actual.cBuffers - kAllocatorReserve;
  return S_OK;
}

HRESULT CSplitterOutputPin::GetConnectionSubtype(GUID* subtype) {
  if (subtype == nullptr) return E_POINTER;
  if (!IsConnected()) {
    *subtype = GUID_NULL;
    return S_FALSE;
  }
  *subtype = m_mt.subtype;
  return S_OK;
}

// ---- states ----------------------------------------------------------------------------------------

void CSplitterOutputPin::ResetTiming() {
  m_rtLastBlockTime = 0;
  m_llNextPTS = 0;
  m_llCurPTS = 0;
  m_bFirstBlock = TRUE;
  m_ulCurCount = 1;
  m_bPendingSyncPoint = TRUE;
}

HRESULT CSplitterOutputPin::Active() {
  CAutoLock lock(&m_csDelivery);
  if (!IsConnected()) return S_FALSE;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (m_pSeqAllocator == nullptr) return E_OUTOFMEMORY;
  hr = m_pSeqAllocator->Commit();
  if (FAILED(hr)) return hr;

  // Queued delivery on its own thread, one sample per batch; the pin decides, not the peer.
  hr = S_OK;
  COutputQueue* queue = new (std::nothrow)
      COutputQueue(GetConnected(), &hr, FALSE, TRUE, 1, TRUE, 50, static_cast<DWORD>(THREAD_PRIORITY_NORMAL), false);
  if (queue == nullptr) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete queue;
    return hr;
  }
  queue->SetDeliveryLatency(kDeliveryLatencyMs);
  delete m_pQueue;
  m_pQueue = queue;
  m_bActive = TRUE;
  m_bDiscontinuity = TRUE;
  ResetTiming();
  return S_OK;
}

HRESULT CSplitterOutputPin::Inactive() {
  CAutoLock lock(&m_csDelivery);
  if (!IsConnected()) return S_FALSE;
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  delete m_pQueue;
  m_pQueue = nullptr;
  DropPending();
  if (m_pSeqAllocator != nullptr) {
    m_pSeqAllocator->Flush();
    m_pSeqAllocator->Decommit();
  }
  m_bActive = FALSE;
  ResetTiming();
  return S_OK;
}

// ---- delivery --------------------------------------------------------------------------------------

int CSplitterOutputPin::TakePending(IMediaSample* (&samples)[FrameSizeList::kCapacity]) {
  CAutoLock lock(&m_csPending);
  const int count = m_nPending;
  for (int i = 0; i < count; ++i) samples[i] = m_pending[i];
  m_nPending = 0;
  return count;
}

void CSplitterOutputPin::DropPending() {
  IMediaSample* samples[FrameSizeList::kCapacity];
  const int count = TakePending(samples);
  // Released outside the lock: a release wakes the allocator's waiters.
  for (int i = 0; i < count; ++i) samples[i]->Release();
}

void CSplitterOutputPin::AppendPending(IMediaSample* pSample) {
  {
    CAutoLock lock(&m_csPending);
    if (m_nPending < static_cast<int>(FrameSizeList::kCapacity)) {
      m_pending[m_nPending++] = pSample;
      return;
    }
  }
  pSample->Release();  // no room: never more than one block waits
}

int CSplitterOutputPin::PendingCount() {
  CAutoLock lock(&m_csPending);
  return m_nPending;
}

HRESULT CSplitterOutputPin::GetSampleBuffer(std::uint64_t size, IMediaSample** ppSample, BYTE** ppBuffer) {
  *ppSample = nullptr;
  // This thread is the only one that takes buffers from the pin's allocator, so with no more
  // free than the reserve the GetBuffer below waits: the samples resting in the delivery queue
  // must go downstream now rather than at the end of the queue's nap.
  LONG free = 0;
  if (m_pQueue != nullptr && SUCCEEDED(m_pSeqAllocator->GetFreeCount(&free)) && free <= kAllocatorReserve) {
    m_pQueue->DeliverNow();
  }
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pSeqAllocator->GetBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  if (SUCCEEDED(hr) && size > static_cast<std::uint64_t>(sample->GetSize())) hr = E_FAIL;
  if (FAILED(hr)) {
    sample->Release();
    return hr;
  }
  *ppSample = sample;
  *ppBuffer = buffer;
  return S_OK;
}

HRESULT CSplitterOutputPin::FillSample(const BYTE* prefix, std::uint64_t prefixLength, const BYTE* data,
                                       std::uint64_t length, IMediaSample** ppSample) {
  *ppSample = nullptr;
  if (m_pSeqAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  const std::uint64_t size = prefixLength + length;
  if (size < length || size > static_cast<std::uint64_t>(m_lBufferSize)) return E_FAIL;
  IMediaSample* sample = nullptr;
  BYTE* buffer = nullptr;
  HRESULT hr = GetSampleBuffer(size, &sample, &buffer);
  if (FAILED(hr)) return hr;
  if (prefixLength != 0) std::memcpy(buffer, prefix, static_cast<std::size_t>(prefixLength));
  if (length != 0) std::memcpy(buffer + prefixLength, data, static_cast<std::size_t>(length));
  sample->SetActualDataLength(static_cast<LONG>(size));
  *ppSample = sample;
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverBlock(const BYTE* frames, std::uint64_t total, const FrameSizeList& sizes,
                                         const BYTE* prefix, std::uint64_t prefixLength, REFERENCE_TIME rtStart,
                                         DWORD /*reserved*/, BOOL keyframe, REFERENCE_TIME rtDuration) {
  if (frames == nullptr) return E_POINTER;
  if (!IsConnected() || total == 0) return S_FALSE;
  if (prefix == nullptr) prefixLength = 0;
  CAutoLock lock(&m_csDelivery);
  if (!m_bActive) return VFW_E_WRONG_STATE;
  m_rtLastBlockTime = rtStart;

  if (IsSubtitleCodec(m_codec)) return DeliverSubtitle(frames, total, prefix, prefixLength, rtStart, rtDuration);

  if (m_bFirstBlock) {
    m_bPendingSyncPoint = keyframe;
    m_llCurPTS = rtStart;
    m_bFirstBlock = FALSE;
  } else {
    m_llNextPTS = rtStart;
    SendSampleToQueue(m_bPendingSyncPoint);
    m_llCurPTS = m_llNextPTS;
    m_bPendingSyncPoint = keyframe;
  }
  m_ulCurCount = sizes.Count();

  // One sample per frame, the prefix in front, straight from the block's data.
  std::uint64_t offset = 0;
  for (std::uint64_t size : sizes) {
    if (size > total - offset) {
      Trace(4, "MKVSplitter 0x%x DeliverBlock: frame of %llu bytes runs past the block (%llu of %llu left)",
            TraceAddress(this), static_cast<unsigned long long>(size),
            static_cast<unsigned long long>(total - offset), static_cast<unsigned long long>(total));
      break;
    }
    const BYTE* frame = frames + offset;
    offset += size;
    if (PendingCount() >= m_lUsableBuffers) {
      // The allocator cannot hand out another buffer until these leave, and they leave only with
      // the next block.
      Trace(4, "MKVSplitter 0x%x DeliverBlock: more frames in one block than buffers, frame dropped",
            TraceAddress(this));
      continue;
    }
    IMediaSample* sample = nullptr;
    if (FAILED(FillSample(prefix, prefixLength, frame, size, &sample))) continue;
    AppendPending(sample);
  }
  return S_OK;
}

void CSplitterOutputPin::MarkDiscontinuity(IMediaSample* pSample) {
  if (!m_bDiscontinuity) {
    pSample->SetDiscontinuity(FALSE);
    return;
  }
  pSample->SetDiscontinuity(TRUE);
  m_bDiscontinuity = FALSE;
  const double rate = m_pSplitter->m_dRate.load();
  if (std::fabs(rate - 1.0) <= 1e-6) {
    m_pQueue->NewSegment(m_rtSegmentStart, m_rtSegmentStop, rate);
  } else {
    m_pQueue->NewSegment(0, m_rtSegmentStop, 1.0);
  }
}

HRESULT CSplitterOutputPin::SendSampleToQueue(BOOL syncPoint) {
  CAutoLock lock(&m_csDelivery);
  if (!m_bActive || m_pQueue == nullptr) return S_OK;

  IMediaSample* samples[FrameSizeList::kCapacity];
  const int count = TakePending(samples);
  // Nothing waits (the first block after a flush): no interval to divide.
  if (count == 0) return S_OK;

  if (!IsVideoCodec(m_codec) && m_llNextPTS != -1) {
    const LONGLONG frames = m_ulCurCount == 0 ? 1 : static_cast<LONGLONG>(m_ulCurCount);
    LONGLONG delta = (m_llNextPTS - m_llCurPTS) / frames;
    if (delta <= 0) delta = kDefaultFrameDuration;
    llDelta = delta;
    if (TraceWanted(5)) {
      Trace(5,
            "MKVSplitter 0x%x SendSampleToQueue: m_llNextPTS = %lld, m_llCurPTS = %lld, m_ulCurCount = %d, "
            "llDelta = %lld\n",
            TraceAddress(this), static_cast<long long>(m_llNextPTS), static_cast<long long>(m_llCurPTS),
            static_cast<int>(m_ulCurCount), static_cast<long long>(llDelta));
    }
  }

  const bool flagFromBlock = m_codec == CODEC_REALAUDIO || m_codec == CODEC_VC1;
  REFERENCE_TIME start = m_llCurPTS;
  REFERENCE_TIME stop = start + llDelta;
  for (int i = 0; i < count; ++i) {
    IMediaSample* sample = samples[i];
    sample->SetSyncPoint(flagFromBlock ? syncPoint : TRUE);
    sample->SetPreroll(start < 0 ? TRUE : FALSE);
    if (TraceWanted(5)) {
      Trace(5, "MKVSplitter 0x%x Send Sample: Type = 0x%x, PTS Start = %lld ms, PTS Stop = %lld ms, Length = %d",
            TraceAddress(this), static_cast<unsigned>(m_codec), static_cast<long long>(start / 10000),
            static_cast<long long>(stop / 10000), static_cast<int>(sample->GetActualDataLength()));
    }
    sample->SetTime(&start, &stop);
    start += llDelta;
    stop += llDelta;
    if (m_bDiscontinuity) {
      Trace(4, "MKVSplitter 0x%x Send Discontinuity: Type = 0x%x, NewSegmentStart = %lld, NewSegmentStop = %lld",
            TraceAddress(this), static_cast<unsigned>(m_codec), static_cast<long long>(m_rtSegmentStart),
            static_cast<long long>(m_rtSegmentStop));
    }
    MarkDiscontinuity(sample);
  }
  // The whole block in one hand-over: the queue's thread is woken once per block, not per frame.
  // The queue takes over every reference whatever it answers.
  LONG processed = 0;
  return m_pQueue->ReceiveMultiple(samples, count, &processed);
}

bool CSplitterOutputPin::IsTextConnection() {
  const GUID& major = m_mt.majortype;
  const GUID& sub = m_mt.subtype;
  return (major == MEDIATYPE_Subtitle && sub == MEDIASUBTYPE_SubtitleText) ||
         (major == MEDIATYPE_SubtitleAlt && sub == MEDIASUBTYPE_SubtitleTextAlt);
}

bool CSplitterOutputPin::IsBitmapConnection() {
  const GUID& major = m_mt.majortype;
  const GUID& sub = m_mt.subtype;
  return (major == MEDIATYPE_Subtitle && sub == MEDIASUBTYPE_VobSub) ||
         (major == MEDIATYPE_SubtitleAlt && sub == MEDIASUBTYPE_VobSubAlt) ||
         (major == MEDIATYPE_Subtitle && sub == MEDIASUBTYPE_PGS) ||
         (major == MEDIATYPE_SubtitleAlt && sub == MEDIASUBTYPE_PGS) ||
         (major == MEDIATYPE_MPEG2_PES && sub == MEDIASUBTYPE_PES_PGS);
}

HRESULT CSplitterOutputPin::DeliverSubtitle(const BYTE* data, std::uint64_t length, const BYTE* prefix,
                                            std::uint64_t prefixLength, REFERENCE_TIME rtStart,
                                            REFERENCE_TIME rtDuration) {
  if (data == nullptr) return E_POINTER;
  if (length == 0) return S_OK;
  CAutoLock lock(&m_csDelivery);
  if (!m_bActive || m_pQueue == nullptr) return VFW_E_WRONG_STATE;
  if (prefix == nullptr) prefixLength = 0;

  IMediaSample* sample = nullptr;
  HRESULT hr;
  if (IsTextConnection()) {
    const BYTE* text = data;
    std::uint64_t textLength = length;
    const bool ssa = m_codec == CODEC_SSA || m_codec == CODEC_ASS;
    // A header-stripped text track had its first bytes taken from every block: they are part of
    // the text and go back in front before it is read.
    if (prefixLength != 0 || ssa) {
      const std::uint64_t joined = prefixLength + length;
      if (joined < length) return E_FAIL;
      if (m_cbTextScratch < joined) {
        BYTE* grown = new (std::nothrow) BYTE[joined];
        if (grown == nullptr) return E_OUTOFMEMORY;
        delete[] m_pTextScratch;
        m_pTextScratch = grown;
        m_cbTextScratch = joined;
      }
      if (prefixLength != 0) {
        std::memcpy(m_pTextScratch, prefix, static_cast<std::size_t>(prefixLength));
        std::memcpy(m_pTextScratch + prefixLength, data, static_cast<std::size_t>(length));
        text = m_pTextScratch;
        textLength = joined;
      }
    }
    if (ssa) {
      // In place when the text is already in the scratch buffer: the stripped text never gets
      // ahead of the bytes still to be read.
      const std::int64_t stripped = StripSsaFields(text, textLength, m_pTextScratch);
      if (stripped < 0) return S_OK;  // not a dialogue line: nothing to show
      text = m_pTextScratch;
      textLength = static_cast<std::uint64_t>(stripped);
    }
    // Every UTF-8 byte gives at most one UTF-16 unit, so 2 x length + 2 bytes hold the text and
    // its terminating NUL; the conversion writes straight into the sample.
    const std::uint64_t room = 2 * textLength + 2;
    if (textLength > 0x3FFFFFFF || room > static_cast<std::uint64_t>(m_lBufferSize)) return E_FAIL;
    if (m_pSeqAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
    BYTE* buffer = nullptr;
    hr = GetSampleBuffer(room, &sample, &buffer);
    if (FAILED(hr)) return hr;
    WCHAR* wide = reinterpret_cast<WCHAR*>(buffer);
    const int units = textLength == 0 ? 0
                                      : MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<LPCSTR>(text),
                                                            static_cast<int>(textLength), wide,
                                                            static_cast<int>(textLength));
    wide[units] = 0;
    int visible = 0;
    while (visible < units && wide[visible] != 0) ++visible;
    sample->SetActualDataLength(2 * visible + 2);
  } else if (IsBitmapConnection()) {
    hr = FillSample(prefix, prefixLength, data, length, &sample);
    if (FAILED(hr)) return hr;
  } else {
    return S_OK;
  }

  REFERENCE_TIME stop = rtStart + (rtDuration > 0 ? rtDuration : kDefaultSubtitleDuration);
  sample->SetSyncPoint(TRUE);
  sample->SetPreroll(FALSE);
  sample->SetMediaTime(nullptr, nullptr);
  sample->SetTime(&rtStart, &stop);
  MarkDiscontinuity(sample);
  return m_pQueue->Receive(sample);
}

HRESULT CSplitterOutputPin::SendCodecHeaders(const BYTE* data, std::uint64_t total, const FrameSizeList& sizes) {
  if (data == nullptr) return E_POINTER;
  if (!IsConnected()) return S_FALSE;
  CAutoLock lock(&m_csDelivery);
  if (!m_bActive) return VFW_E_WRONG_STATE;
  std::uint64_t offset = 0;
  for (std::uint64_t size : sizes) {
    if (size > total - offset) return E_FAIL;
    IMediaSample* sample = nullptr;
    HRESULT hr = FillSample(nullptr, 0, data + offset, size, &sample);
    if (FAILED(hr)) return hr;
    offset += size;
    AppendPending(sample);
    SendSampleToQueue(FALSE);
  }
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverEndOfStream() {
  if (!IsConnected()) return S_FALSE;
  CAutoLock lock(&m_csDelivery);
  if (m_pQueue == nullptr) return S_OK;
  m_llNextPTS = -1;
  Trace(4, "MKVSplitter 0x%x DeliverEndOfStream m_rtDuration = %lld, m_rtRefPTS = %lld, m_llNextPTS = %lld\n",
        TraceAddress(this), static_cast<long long>(m_rtDuration), static_cast<long long>(m_pSplitter->m_rtRefPTS),
        static_cast<long long>(m_llNextPTS));
  HRESULT hr = SendSampleToQueue(m_bPendingSyncPoint);
  if (FAILED(hr)) return hr;
  m_pQueue->EOS();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() {
  if (m_pQueue != nullptr) m_pQueue->BeginFlush();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverEndFlush() {
  m_bDiscontinuity = TRUE;
  DropPending();
  // What the pin sends before the next block (the Vorbis header packets) is timed from the new
  // segment's start, as after an activation, not from the block before the flush.
  m_llCurPTS = 0;
  m_llNextPTS = 0;
  if (m_pSeqAllocator != nullptr) m_pSeqAllocator->Flush();
  if (m_pQueue != nullptr) m_pQueue->EndFlush();
  return S_OK;
}
