// CSplitterOutputPin: the pending block and its timing. A block's frames wait as filled samples
// until the next block of the track gives their interval; then they are stamped and handed to
// the delivery queue together. Codec headers and end of stream go the same way.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/os/trace.h"
#include "filter/base_splitter.h"
#include "filter/output_pin.h"
#include "filter/sequential_allocator.h"
#include "matroska/codec_id.h"

void CSplitterOutputPin::ResetTiming() {
  m_rtLastBlockTime = 0;
  m_llNextPTS = 0;
  m_llCurPTS = 0;
  m_bFirstBlock = TRUE;
  m_ulCurCount = 1;
  m_bPendingSyncPoint = TRUE;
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
  for (int i = 0; i < count; ++i) ReleaseReference(samples[i]);
}

void CSplitterOutputPin::AppendPending(IMediaSample* pSample) {
  {
    CAutoLock lock(&m_csPending);
    if (m_nPending < static_cast<int>(FrameSizeList::kCapacity)) {
      m_pending[m_nPending++] = pSample;
      return;
    }
  }
  ReleaseReference(pSample);  // no room: never more than one block waits
}

int CSplitterOutputPin::PendingCount() {
  CAutoLock lock(&m_csPending);
  return m_nPending;
}

bool CSplitterOutputPin::IsFedAhead() {
  if (!m_bActive.load() || m_pSeqAllocator == nullptr || m_lUsableBuffers <= 0 || IsSubtitleCodec(m_codec)) {
    return true;
  }
  LONG free = 0;
  if (FAILED(m_pSeqAllocator->GetFreeCount(&free))) return true;
  // None to hand out: the next GetBuffer waits anyway.
  if (free <= kAllocatorReserve) return true;
  // More than half free (the mark at which GetSampleBuffer has the queue deliver at once): short.
  if (free > kAllocatorReserve + m_lUsableBuffers / 2) return false;
  // Half or more in use: ahead when the peer holds some of them, not yet rendered. Those that
  // only wait in the pending block or the queue (a peer that takes samples at once, the queue's
  // thread still napping or just told to deliver) say nothing about the consumer's pace.
  const LONG inUse = m_lUsableBuffers + kAllocatorReserve - free;
  const LONG waiting = (m_pQueue != nullptr ? m_pQueue->GetQueueCount() : 0) + PendingCount();
  return inUse > waiting;
}

HRESULT CSplitterOutputPin::GetSampleBuffer(std::uint64_t size, IMediaSample** ppSample, BYTE** ppBuffer) {
  *ppSample = nullptr;
  CSequentialAllocator* allocator = m_pSeqAllocator.Get();
  if (size > static_cast<std::uint64_t>(m_lBufferSize)) {
    // Replaced only on this thread (PrepareLargeBuffers), so it stays while this call uses it.
    allocator = m_pLargeAllocator.Get();
    if (allocator == nullptr || size > static_cast<std::uint64_t>(m_lLargeSize)) return E_FAIL;
  }
  // This thread is the only one that takes buffers from the pin's allocators, so with no more
  // free than the reserve the GetBuffer below waits: the samples resting in the delivery queue
  // must go downstream now rather than at the end of the queue's nap. They are sent on once half
  // the usable buffers wait, before this thread runs out: a thread that waits for each buffer
  // as it comes back would be woken once per sample the queue delivers.
  const LONG usable = allocator == m_pSeqAllocator ? m_lUsableBuffers : m_lLargeUsable;
  LONG free = 0;
  if (m_pQueue != nullptr && SUCCEEDED(allocator->GetFreeCount(&free)) &&
      free <= kAllocatorReserve + usable / 2) {
    m_pQueue->DeliverNow();
  }
  ComPtr<IMediaSample> sample;
  HRESULT hr = allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  if (SUCCEEDED(hr) && size > static_cast<std::uint64_t>(sample->GetSize())) hr = E_FAIL;
  // The buffer's memory is committed as far as the bytes written need it (all of it for an
  // inflate, whose size shows only as it runs).
  if (SUCCEEDED(hr)) hr = allocator->PrepareBytes(sample.Get(), size == 0 ? -1 : static_cast<LONG>(size));
  if (FAILED(hr)) return hr;
  *ppSample = sample.Detach();
  *ppBuffer = buffer;
  return S_OK;
}

// ProRes frames are stored without their frame header: its 8 bytes (the frame's size with them,
// big-endian, then 'icpf') go in front of the frame, as a decoder expects them. Not for a frame
// that has one, one under a header-stripping prefix, or one too large for the size field.
bool CSplitterOutputPin::PutProResHeader(const BYTE* prefix, std::uint64_t prefixLength, const BYTE* frame,
                                         std::uint64_t size, BYTE header[kProResHeader]) {
  if (prefix != nullptr && prefixLength != 0) return false;
  if (size >= 8 && std::memcmp(frame + 4, "icpf", 4) == 0) return false;
  if (size > 0xFFFFFFFFu - kProResHeader) return false;
  const std::uint64_t total = size + kProResHeader;
  for (int i = 0; i < 4; ++i) header[i] = static_cast<BYTE>(total >> (24 - 8 * i));
  std::memcpy(header + 4, "icpf", 4);
  return true;
}

// Big-endian PCM goes out little-endian: the bytes of every whole sample of the frame are
// reversed in the sample's buffer, right after the one copy into it; a partial sample at the end
// stays as it is.
void CSplitterOutputPin::ReverseSampleBytes(IMediaSample* sample, std::uint32_t width) {
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p)) || p == nullptr) return;
  const std::size_t length = static_cast<std::size_t>(sample->GetActualDataLength());
  const std::size_t whole = length - length % width;
  if (width == 2) {
    for (std::size_t i = 0; i < whole; i += 2) std::swap(p[i], p[i + 1]);
    return;
  }
  for (std::size_t i = 0; i < whole; i += width) std::reverse(p + i, p + i + width);
}

HRESULT CSplitterOutputPin::FillSample(const BYTE* prefix, std::uint64_t prefixLength, const BYTE* data,
                                       std::uint64_t length, IMediaSample** ppSample) {
  *ppSample = nullptr;
  if (m_pSeqAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  const std::uint64_t size = prefixLength + length;
  if (size < length) return E_FAIL;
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
                                         DWORD encoding, BOOL keyframe, REFERENCE_TIME rtDuration) {
  if (frames == nullptr) return E_POINTER;
  if (!IsConnected() || total == 0) return S_FALSE;
  if (prefix == nullptr) prefixLength = 0;
  CAutoLock lock(&m_csDelivery);
  if (!m_bActive) return VFW_E_WRONG_STATE;
  m_rtLastBlockTime = rtStart;

  if (IsSubtitleCodec(m_codec)) {
    return DeliverSubtitle(frames, total, prefix, prefixLength, rtStart, rtDuration, encoding);
  }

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

  // Frames larger than the pin's buffers: the large-frame pool must hold all of them at once,
  // since they wait together for the next block. A zlib frame is inflated into a buffer of the
  // pin's own allocator (its inflated size is known only once inflated).
  const bool zlib = (encoding & kBlockFramesZlib) != 0;
  LONG largeFrames = 0;
  std::uint64_t largest = 0;
  {
    std::uint64_t offset = 0;
    for (std::uint64_t size : sizes) {
      if (size > total - offset) break;
      offset += size;
      const std::uint64_t bytes = prefixLength + size + (m_codec == CODEC_PRORES ? kProResHeader : 0);
      if (zlib || bytes <= static_cast<std::uint64_t>(m_lBufferSize) || bytes > kMaxFrameBytes) continue;
      ++largeFrames;
      if (bytes > largest) largest = bytes;
    }
  }
  if (largeFrames != 0) PrepareLargeBuffers(largest, largeFrames);

  // One sample per frame, the prefix in front, straight from the block's data.
  std::uint64_t offset = 0;
  LONG smallTaken = 0;
  LONG largeTaken = 0;
  for (std::uint64_t size : sizes) {
    if (size > total - offset) {
      Trace(4, "MKVSplitter 0x%x DeliverBlock: frame of %llu bytes runs past the block (%llu of %llu left)",
            TraceAddress(this), static_cast<unsigned long long>(size),
            static_cast<unsigned long long>(total - offset), static_cast<unsigned long long>(total));
      break;
    }
    const BYTE* frame = frames + offset;
    offset += size;
    const BYTE* framePrefix = prefix;
    std::uint64_t framePrefixLength = prefixLength;
    BYTE proResHeader[kProResHeader];
    if (m_codec == CODEC_PRORES && PutProResHeader(prefix, prefixLength, frame, size, proResHeader)) {
      framePrefix = proResHeader;
      framePrefixLength = kProResHeader;
    }
    const std::uint64_t bytes = framePrefixLength + size;
    const bool large = !zlib && bytes > static_cast<std::uint64_t>(m_lBufferSize);
    if (large && (bytes > static_cast<std::uint64_t>(m_lLargeSize) || largeTaken >= m_lLargeUsable)) {
      Trace(2, "MKVSplitter 0x%x DeliverBlock: no buffer for a frame of %llu bytes, frame dropped",
            TraceAddress(this), static_cast<unsigned long long>(bytes));
      continue;
    }
    if (!large && smallTaken >= m_lUsableBuffers) {
      // The allocator cannot hand out another buffer until these leave, and they leave only with
      // the next block.
      Trace(4, "MKVSplitter 0x%x DeliverBlock: more frames in one block than buffers, frame dropped",
            TraceAddress(this));
      continue;
    }
    IMediaSample* sample = nullptr;
    bool inflatedLarge = false;
    const HRESULT filled = zlib ? InflateSample(frame, size, largeTaken, &sample, &inflatedLarge)
                                : FillSample(framePrefix, framePrefixLength, frame, size, &sample);
    if (FAILED(filled)) continue;
    if (m_cbSwapSample > 1) ReverseSampleBytes(sample, m_cbSwapSample);
    ++(large || inflatedLarge ? largeTaken : smallTaken);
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
  // During a flush the sample is refused or thrown away: the NewSegment stays due for the first
  // sample after it, and goes out with the segment of the seek, not the one before it. The flag
  // is read and the NewSegment queued under the flush mark, which the flush takes to raise the
  // flag: a NewSegment queued once the flush has begun would be kept by the queue for after it,
  // with the segment from before the seek.
  CAutoLock flushMark(&m_csFlushMark);
  if (m_bFlushing) return;
  m_bDiscontinuity = FALSE;
  std::unique_ptr<CMediaType> pending;
  {
    CAutoLock lock(&m_csMediaTypes);
    pending = std::move(m_pPendingType);
  }
  if (pending != nullptr) pSample->SetMediaType(pending.get());
  // The samples keep their stream times; the segment's rate tells the renderers the pace.
  m_pQueue->NewSegment(m_rtSegmentStart, m_rtSegmentStop, m_pSplitter->GetPlaybackRate());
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
    m_llFrameDuration = delta;
    if (TraceWanted(5)) {
      Trace(5,
            "MKVSplitter 0x%x SendSampleToQueue: m_llNextPTS = %lld, m_llCurPTS = %lld, m_ulCurCount = %d, "
            "m_llFrameDuration = %lld\n",
            TraceAddress(this), static_cast<long long>(m_llNextPTS), static_cast<long long>(m_llCurPTS),
            static_cast<int>(m_ulCurCount), static_cast<long long>(m_llFrameDuration));
    }
  }

  const bool flagFromBlock = m_codec == CODEC_REALAUDIO || m_codec == CODEC_VC1;
  REFERENCE_TIME start = m_llCurPTS;
  REFERENCE_TIME stop = start + m_llFrameDuration;
  for (int i = 0; i < count; ++i) {
    IMediaSample* sample = samples[i];
    sample->SetSyncPoint(flagFromBlock ? syncPoint : TRUE);
    // Preroll is what ends at or before the segment's start: a sample that spans it is played
    // from the start on.
    sample->SetPreroll(stop <= 0 ? TRUE : FALSE);
    if (TraceWanted(5)) {
      Trace(5, "MKVSplitter 0x%x Send Sample: Type = 0x%x, PTS Start = %lld ms, PTS Stop = %lld ms, Length = %d",
            TraceAddress(this), static_cast<unsigned>(m_codec), static_cast<long long>(start / 10000),
            static_cast<long long>(stop / 10000), static_cast<int>(sample->GetActualDataLength()));
    }
    sample->SetTime(&start, &stop);
    start += m_llFrameDuration;
    stop += m_llFrameDuration;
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
  return ReportDeliveryResult(m_pQueue->ReceiveMultiple(samples, count, &processed));
}

void CSplitterOutputPin::OnQueueFailure(void* pPin, HRESULT hr) {
  static_cast<CSplitterOutputPin*>(pPin)->ReportDeliveryResult(hr);
}

HRESULT CSplitterOutputPin::ReportDeliveryResult(HRESULT hr) {
  if (FAILED(hr) && !m_bErrorPosted.exchange(true)) {
    Trace(2, "MKVSplitter 0x%x delivery failed downstream: 0x%08x", TraceAddress(this), static_cast<unsigned>(hr));
    m_pSplitter->NotifyEvent(EC_ERRORABORT, static_cast<LONG_PTR>(hr), 0);
  }
  return hr;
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
    HRESULT hr = PrepareLargeBuffers(size, 1);
    if (SUCCEEDED(hr)) hr = FillSample(nullptr, 0, data + offset, size, &sample);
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
        TraceAddress(this), static_cast<long long>(m_rtDuration), static_cast<long long>(m_pSplitter->GetRefPTS()),
        static_cast<long long>(m_llNextPTS));
  HRESULT hr = SendSampleToQueue(m_bPendingSyncPoint);
  if (FAILED(hr)) return hr;
  m_pQueue->EOS();
  return S_OK;
}

HRESULT CSplitterOutputPin::SetPendingConnectionType(const AM_MEDIA_TYPE& pmt) {
  std::unique_ptr<CMediaType> copy(new (std::nothrow) CMediaType());
  if (copy == nullptr || FAILED(copy->Set(pmt))) return E_OUTOFMEMORY;
  // The connection type is the new one from here on (the caller holds the filter lock, with the
  // reading paused); the sample that carries it follows.
  m_mt = *copy;
  CAutoLock lock(&m_csMediaTypes);
  m_pPendingType = std::move(copy);
  return S_OK;
}
