#include "engine/element_parser.h"

#include <algorithm>
#include <new>

#include "ebml/primitives.h"
#include "engine/byte_source.h"
#include "matroska/ids.h"

namespace {

// The open scan's window: one heap buffer reused between reads and allocated again only when a
// larger window is needed. size is the part of it that holds file data.
class OpenWindow {
 public:
  OpenWindow() = default;
  ~OpenWindow() { delete[] m_data; }
  OpenWindow(const OpenWindow&) = delete;
  OpenWindow& operator=(const OpenWindow&) = delete;

  // Makes the window size bytes long. false when the memory cannot be had.
  bool Resize(std::uint64_t size) {
    if (size > m_capacity) {
      BYTE* grown = new (std::nothrow) BYTE[size];
      if (!grown) return false;
      delete[] m_data;
      m_data = grown;
      m_capacity = size;
    }
    m_size = size;
    return true;
  }

  BYTE* Data() const { return m_data; }
  std::uint64_t Size() const { return m_size; }

 private:
  BYTE* m_data = nullptr;
  std::uint64_t m_capacity = 0;
  std::uint64_t m_size = 0;
};

// Owns a top-level element between its creation and the moment the engine stores it.
struct PendingElement {
  ~PendingElement() { delete element; }
  CBaseElement* Release() {
    CBaseElement* e = element;
    element = nullptr;
    return e;
  }
  CBaseElement* element = nullptr;
};

}  // namespace

CMkvElementParser::CMkvElementParser(IMkvEngineHost* host, HRESULT* phr)
    : CMasterElement(MkvId::Segment), m_pSplitter(host) {
  HRESULT hr = S_OK;
  if (host) {
    m_dRate = host->GetPlaybackRate();
  } else {
    hr = E_UNEXPECTED;
  }
  if (phr) *phr = hr;
}

CMkvElementParser::~CMkvElementParser() {
  delete m_pEBML;
  delete m_pSegment;
}

HRESULT CMkvElementParser::Parse(const BYTE*, std::uint64_t, std::uint64_t, std::uint64_t,
                                 std::uint64_t*, std::uint64_t*) {
  return S_OK;
}

int CMkvElementParser::ClassifyChild(ElementId id) const {
  switch (id) {
    case EbmlId::EBML:
      return m_pEBML ? ChildSkip : ChildMaster;
    case MkvId::Segment:
      return m_pSegment ? ChildSkip : ChildMaster;
    case EbmlId::Void:
    case EbmlId::CRC32:
      return ChildSkip;
    default:
      return ChildUnknown;
  }
}

HRESULT CMkvElementParser::CreateChild(ElementId id, std::uint64_t, std::uint64_t,
                                       CBaseElement** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  if (id == MkvId::Segment) {
    *child = new (std::nothrow) CSegment();
  } else if (id == EbmlId::EBML) {
    *child = new (std::nothrow) CEBML();
  } else {
    return E_FAIL;
  }
  return *child ? S_OK : E_OUTOFMEMORY;
}

// The open scan. The window holds the file bytes [windowStart, windowStart + window.Size());
// cursor/remaining is its unread part and pos the file position of the cursor. A top-level
// element is "pending" once its header has been read and while its body is parsed.
//
//   state            next state        when
//   read header      refill            the window ends inside the ID or the size (234)
//   read header      pending           ID and size read, element created (first: EBML header)
//   pending EBML     read header       its parse succeeded; it is stored
//   pending EBML     refill            its parse asked for more (234)
//   pending Segment  refill            fewer than 16 bytes left, or the parse asked for more
//                                      (234) and the file goes on past the window
//   pending Segment  done              its parse succeeded, or it asked for data past the end
//                                      of the file after Info, Tracks and the first Cluster
//   refill           read header /     a window read at pos; fails when the window already
//                    pending           reaches the end of the file (the data asked for does not
//                                      exist) or would be the very window just read
// Every other outcome ends the scan with a failure code.
HRESULT CMkvElementParser::Open() {
  CByteSource* source = m_pSplitter ? m_pSplitter->GetByteSource() : nullptr;
  if (!source) return E_POINTER;

  LONGLONG length = 0;
  HRESULT hr = source->GetTotalLength(&length);
  m_llFileLength = length;
  if (FAILED(hr)) return hr;
  if (m_llFileLength <= 0) return E_FAIL;
  hr = source->GetTotalLength(&length);
  if (FAILED(hr)) return hr;
  if (length <= 0) return E_FAIL;
  const std::uint64_t fileLength = static_cast<std::uint64_t>(m_llFileLength);

  OpenWindow window;
  if (!window.Resize(length < static_cast<LONGLONG>(kFirstWindow) ? static_cast<std::uint64_t>(length)
                                                                   : kFirstWindow)) {
    return E_OUTOFMEMORY;
  }
  std::fill_n(window.Data(), window.Size(), BYTE{0});
  hr = source->ReadAt(window.Data(), static_cast<LONG>(window.Size()), 0);
  if (FAILED(hr)) return hr;

  std::uint64_t windowStart = 0;
  const BYTE* cursor = window.Data();
  std::uint64_t remaining = window.Size();
  std::uint64_t pos = 0;
  std::uint64_t needed = window.Size();
  PendingElement pending;
  std::uint64_t pendingSize = 0;

  auto windowReachesEnd = [&] { return windowStart + window.Size() >= fileLength; };

  // Reads the next window at pos. S_OK or the failure that ends the open.
  auto refill = [&]() -> HRESULT {
    if (pos >= fileLength || windowReachesEnd()) return E_FAIL;
    std::uint64_t size = window.Size();
    if (needed > size) {
      if (needed >= (std::uint64_t{1} << 32) || needed > kMaxWindow) return E_UNEXPECTED;
      size = needed;
    }
    if (size > fileLength - pos) size = fileLength - pos;
    // The same bytes again would give the same answer again.
    if (pos == windowStart && size == window.Size()) return E_FAIL;
    if (!window.Resize(size)) return E_OUTOFMEMORY;
    if (FAILED(source->ReadAt(window.Data(), static_cast<LONG>(size), static_cast<LONGLONG>(pos)))) {
      return E_FAIL;
    }
    windowStart = pos;
    cursor = window.Data();
    remaining = size;
    return S_OK;
  };

  for (;;) {
    if (remaining == 0) {
      hr = refill();
      if (FAILED(hr)) return hr;
    }

    if (!pending.element) {
      ElementId id = 0;
      std::uint64_t size = 0;
      std::uint64_t headerLength = 0;
      hr = ReadElementHeader(&id, &size, &headerLength, cursor, remaining);
      if (FAILED(hr)) return E_FAIL;
      if (hr == ERROR_MORE_DATA) {
        hr = refill();
        if (FAILED(hr)) return hr;
        continue;
      }
      cursor += headerLength;
      remaining -= headerLength;
      pos += headerLength;

      if (!m_bHeaderSeen) {
        if (id != EbmlId::EBML) return E_FAIL;
        m_bHeaderSeen = true;
      }
      if (ClassifyChild(id) != ChildMaster) return E_FAIL;
      CBaseElement* child = nullptr;
      hr = CreateChild(id, size, 0, &child);
      pending.element = child;
      if (FAILED(hr) || !child) return E_FAIL;
      child->SetParent(this);
      child->SetDataPosition(pos);
      child->SetDataSize(size);
      pendingSize = size;
    }

    std::uint64_t consumed = 0;
    if (pending.element->Id() == MkvId::Segment) {
      if (remaining < 16 && !windowReachesEnd()) {
        hr = refill();
        if (FAILED(hr)) return hr;
        continue;
      }
      CSegment* segment = static_cast<CSegment*>(pending.element);
      segment->m_dwSourceFlags = source->GetSourceFlags();
      hr = segment->Parse(cursor, remaining, pendingSize, pos, &needed, &consumed);
      if (FAILED(hr)) return E_FAIL;
      if (hr == ERROR_MORE_DATA) {
        const bool fileGoesOn = consumed < fileLength - pos;
        if (fileGoesOn && !windowReachesEnd()) {
          pos += consumed;
          hr = refill();
          if (FAILED(hr)) return hr;
          continue;
        }
        // The data asked for does not exist: the head is usable if it holds what streaming needs.
        if (!segment->m_pInfo || !segment->m_bFirstClusterSeen || segment->m_tracksList.Empty()) {
          return E_FAIL;
        }
        segment->m_llScanEnd = fileLength;
      } else if (hr != S_OK) {
        return E_FAIL;
      }
      m_pSegment = static_cast<CSegment*>(pending.Release());
      m_llClusterTimecode = m_pSegment->m_llFirstClusterTimecode;
      if (m_pSegment->m_pFirstCluster) {
        m_llClusterSize = m_pSegment->m_pFirstCluster->DataSize();
        m_llClusterPosition = static_cast<std::int64_t>(m_pSegment->m_llFirstClusterPosition);
      }
      return S_OK;
    }

    hr = pending.element->Parse(cursor, remaining, pendingSize, pos, &needed, &consumed);
    if (FAILED(hr)) return E_FAIL;
    if (hr == ERROR_MORE_DATA) {
      pos += consumed;
      hr = refill();
      if (FAILED(hr)) return hr;
      continue;
    }
    if (consumed > remaining) return E_FAIL;
    cursor += consumed;
    remaining -= consumed;
    pos += consumed;
    m_pEBML = static_cast<CEBML*>(pending.Release());
  }
}
