// CSplitterOutputPin: subtitle delivery. In the renderers' text types (MEDIATYPE_TextSubtitle) a
// sample is the block's UTF-8 text as stored (SSA/ASS: the whole event line; WebM WebVTT: the
// cue text); in the splitter's own text types text goes out as UTF-16 (SSA/ASS without their
// leading fields and override blocks); bitmap subtitles as prefix + data. One sample per block,
// timed by the block's duration.
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "filter/output_pin.h"
#include "filter/sequential_allocator.h"
#include "filter/ssa_text.h"
#include "matroska/codec_id.h"
#include "mediatype/webvtt.h"
#include "platform/com/uuids.h"
#include "platform/os/text.h"

bool CSplitterOutputPin::IsTextConnection() {
  const GUID& major = m_mt.majortype;
  const GUID& sub = m_mt.subtype;
  return (major == MEDIATYPE_Subtitle && sub == MEDIASUBTYPE_SubtitleText) ||
         (major == MEDIATYPE_SubtitleAlt && sub == MEDIASUBTYPE_SubtitleTextAlt);
}

bool CSplitterOutputPin::IsRendererTextConnection() {
  const GUID& sub = m_mt.subtype;
  return m_mt.majortype == MEDIATYPE_TextSubtitle &&
         (sub == MEDIASUBTYPE_UTF8 || sub == MEDIASUBTYPE_SSA || sub == MEDIASUBTYPE_ASS);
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
                                            REFERENCE_TIME rtDuration, DWORD encoding) {
  if (data == nullptr) return E_POINTER;
  if (length == 0) return S_OK;
  CAutoLock lock(&m_csDelivery);
  if (!m_bActive || m_pQueue == nullptr) return VFW_E_WRONG_STATE;
  if (prefix == nullptr) prefixLength = 0;
  const bool zlib = (encoding & kBlockFramesZlib) != 0;
  if (zlib && (IsTextConnection() || IsRendererTextConnection())) {
    // The text is converted below from the inflated bytes.
    HRESULT inflated = InflateText(data, length, &data, &length);
    if (FAILED(inflated)) return S_OK;  // dropped, the track goes on
    if (length == 0) return S_OK;
  }

  IMediaSample* sample = nullptr;
  HRESULT hr;
  if (IsTextConnection()) {
    const BYTE* text = data;
    std::uint64_t textLength = length;
    const bool ssa = m_codec == CODEC_SSA || m_codec == CODEC_ASS;
    if (m_codec == CODEC_WEBVTT) {
      // Only the cue text is shown: the identifier and settings lines go.
      const std::uint64_t skip = WebVttCueTextOffset(data, length);
      data += skip;
      length -= skip;
      text = data;
      textLength = length;
      if (length == 0) return S_OK;
    }
    // A header-stripped text track had its first bytes taken from every block: they are part of
    // the text and go back in front before it is read.
    if (prefixLength != 0 || ssa) {
      const std::uint64_t joined = prefixLength + length;
      if (joined < length) return E_FAIL;
      if (m_cbTextScratch < joined) {
        std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[joined]);
        if (grown == nullptr) return E_OUTOFMEMORY;
        m_pTextScratch = std::move(grown);
        m_cbTextScratch = joined;
      }
      if (prefixLength != 0) {
        std::memcpy(m_pTextScratch.get(), prefix, static_cast<std::size_t>(prefixLength));
        std::memcpy(m_pTextScratch.get() + prefixLength, data, static_cast<std::size_t>(length));
        text = m_pTextScratch.get();
        textLength = joined;
      }
    }
    if (ssa) {
      // In place when the text is already in the scratch buffer: the stripped text never gets
      // ahead of the bytes still to be read.
      const std::int64_t stripped = StripSsaFields(text, textLength, m_pTextScratch.get());
      if (stripped < 0) return S_OK;  // not a dialogue line: nothing to show
      text = m_pTextScratch.get();
      textLength = static_cast<std::uint64_t>(stripped);
    }
    // Every UTF-8 byte gives at most one UTF-16 unit, so 2 x length + 2 bytes hold the text and
    // its terminating NUL; the conversion writes straight into the sample.
    const std::uint64_t room = 2 * textLength + 2;
    if (textLength > 0x3FFFFFFF) return E_FAIL;
    if (m_pSeqAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
    hr = PrepareLargeBuffers(room, 1);
    if (FAILED(hr)) return E_FAIL;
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
  } else if (IsRendererTextConnection()) {
    if (m_codec == CODEC_WEBVTT) {
      // The WebM form's identifier and settings lines are no part of the text.
      const std::uint64_t skip = WebVttCueTextOffset(data, length);
      data += skip;
      length -= skip;
      if (length == 0) return S_OK;
    }
    if (prefixLength + length < length || FAILED(PrepareLargeBuffers(prefixLength + length, 1))) return E_FAIL;
    hr = FillSample(prefix, prefixLength, data, length, &sample);
    if (FAILED(hr)) return hr;
  } else if (IsBitmapConnection()) {
    if (zlib) {
      bool large = false;
      if (FAILED(InflateSample(data, length, 0, &sample, &large))) return S_OK;  // dropped, the track goes on
    } else {
      if (prefixLength + length < length || FAILED(PrepareLargeBuffers(prefixLength + length, 1))) return E_FAIL;
      hr = FillSample(prefix, prefixLength, data, length, &sample);
      if (FAILED(hr)) return hr;
    }
  } else {
    return S_OK;
  }

  REFERENCE_TIME stop = rtStart + (rtDuration > 0 ? rtDuration : kDefaultSubtitleDuration);
  sample->SetSyncPoint(TRUE);
  sample->SetPreroll(FALSE);
  sample->SetMediaTime(nullptr, nullptr);
  sample->SetTime(&rtStart, &stop);
  MarkDiscontinuity(sample);
  return ReportDeliveryResult(m_pQueue->Receive(sample));
}

HRESULT CSplitterOutputPin::SetLeadSubtitles(const std::vector<LingeringSubtitle>& events, const BYTE* prefix,
                                             std::uint64_t prefixLength, REFERENCE_TIME refPTS) {
  CAutoLock lock(&m_csDelivery);
  try {
    m_leads = events;
  } catch (const std::bad_alloc&) {
    m_leads.clear();
    return E_OUTOFMEMORY;
  }
  for (LingeringSubtitle& event : m_leads) event.start -= refPTS;
  m_pLeadPrefix = prefix;
  m_cbLeadPrefix = prefixLength;
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverLeadSubtitle() {
  CAutoLock lock(&m_csDelivery);
  std::vector<LingeringSubtitle> leads;
  leads.swap(m_leads);
  if (!m_bActive || m_pQueue == nullptr || !IsConnected()) return S_OK;
  // Every event on screen goes out; a delivery failure ends the run (the queue reports it).
  for (const LingeringSubtitle& event : leads) {
    const HRESULT hr = DeliverSubtitle(event.payload.data(), event.payload.size(), m_pLeadPrefix, m_cbLeadPrefix,
                                       event.start, event.duration);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
