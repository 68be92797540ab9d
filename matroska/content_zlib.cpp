#include "matroska/content_zlib.h"

#include <new>

#include "ebml/value_buffer.h"
#include "matroska/tracks.h"

#if NV_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// The zlib encoding of the track whose scope has the given bit, or null.
const CContentEncoding* FindZlibEncoding(const CTrackEntry* track, std::uint64_t scopeBit) {
  if (!track || !track->ContentEncodings()) return nullptr;
  for (const CContentEncoding* encoding : track->ContentEncodings()->m_entries) {
    if (encoding->m_contentEncodingType != 0 || !encoding->m_pCompression) continue;
    if ((encoding->m_contentEncodingScope & scopeBit) == 0) continue;
    if (encoding->m_pCompression->m_contentCompAlgo == CONTENT_COMP_ZLIB) return encoding;
  }
  return nullptr;
}

}  // namespace

bool HasZlibFrames(const CTrackEntry* track) { return FindZlibEncoding(track, 1) != nullptr; }
bool HasZlibCodecPrivate(const CTrackEntry* track) { return FindZlibEncoding(track, 2) != nullptr; }

#if NV_HAVE_ZLIB

bool ZlibAvailable() { return true; }

CZlibInflater::CZlibInflater() = default;

CZlibInflater::~CZlibInflater() {
  if (m_stream) {
    inflateEnd(static_cast<z_stream*>(m_stream));
    delete static_cast<z_stream*>(m_stream);
  }
}

HRESULT CZlibInflater::Inflate(const BYTE* src, std::uint64_t srcLength, BYTE* dst,
                               std::uint64_t capacity, std::uint64_t* written) {
  if (!written || (!src && srcLength) || (!dst && capacity)) return E_POINTER;
  *written = 0;
  z_stream* z = static_cast<z_stream*>(m_stream);
  if (!z) {
    z = new (std::nothrow) z_stream{};
    if (!z) return E_OUTOFMEMORY;
    if (inflateInit(z) != Z_OK) {
      delete z;
      return E_OUTOFMEMORY;
    }
    m_stream = z;
  } else if (inflateReset(z) != Z_OK) {
    return E_FAIL;
  }
  // zlib counts in 32 bits: longer inputs and outputs go in pieces.
  constexpr std::uint64_t kPiece = 0x40000000;
  std::uint64_t inLeft = srcLength;
  std::uint64_t outLeft = capacity;
  // zlib refuses a null output pointer even with no room: a byte of its own stands in.
  BYTE none = 0;
  z->next_in = const_cast<Bytef*>(src);
  z->next_out = dst ? dst : &none;
  z->avail_in = 0;
  z->avail_out = 0;
  for (;;) {
    if (z->avail_in == 0 && inLeft) {
      z->avail_in = static_cast<uInt>(inLeft < kPiece ? inLeft : kPiece);
      inLeft -= z->avail_in;
    }
    if (z->avail_out == 0 && outLeft) {
      z->avail_out = static_cast<uInt>(outLeft < kPiece ? outLeft : kPiece);
      outLeft -= z->avail_out;
    }
    const uInt inBefore = z->avail_in;
    const uInt outBefore = z->avail_out;
    const int status = inflate(z, Z_NO_FLUSH);
    *written = capacity - outLeft - z->avail_out;
    if (status == Z_STREAM_END) return S_OK;
    if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_STREAM_ERROR ||
        status == Z_MEM_ERROR) {
      return E_FAIL;
    }
    // Z_OK or Z_BUF_ERROR: it goes on while it can take input and put out bytes.
    if (z->avail_out == 0 && outLeft == 0) {
      // Full: the stream is too long unless it ends right here, which one more call with no
      // room tells apart (zlib reports the end without writing).
      if (inflate(z, Z_NO_FLUSH) == Z_STREAM_END) return S_OK;
      return kInflateTooLarge;
    }
    if (z->avail_in == 0 && inLeft == 0) return E_FAIL;  // the stream is cut short
    if (z->avail_in == inBefore && z->avail_out == outBefore) return E_FAIL;
  }
}

#else

bool ZlibAvailable() { return false; }
CZlibInflater::CZlibInflater() = default;
CZlibInflater::~CZlibInflater() = default;
HRESULT CZlibInflater::Inflate(const BYTE*, std::uint64_t, BYTE*, std::uint64_t,
                               std::uint64_t* written) {
  if (written) *written = 0;
  return E_NOTIMPL;
}

#endif

HRESULT InflateToBuffer(CZlibInflater* inflater, const BYTE* src, std::uint64_t srcLength,
                        std::uint64_t maxSize, ValueBuffer* out) {
  if (!inflater || !out || (!src && srcLength)) return E_POINTER;
  std::uint64_t capacity = srcLength < maxSize / 4 ? 4 * srcLength : maxSize;
  if (capacity < 256) capacity = maxSize < 256 ? maxSize : 256;
  for (;;) {
    BYTE* attempt = new (std::nothrow) BYTE[capacity ? capacity : 1];
    if (!attempt) return E_OUTOFMEMORY;
    std::uint64_t written = 0;
    HRESULT hr = inflater->Inflate(src, srcLength, attempt, capacity, &written);
    if (hr == S_OK) hr = out->Assign(attempt, written, written);
    delete[] attempt;
    if (hr != kInflateTooLarge || capacity >= maxSize) return hr;
    capacity = capacity > maxSize / 2 ? maxSize : capacity * 2;
  }
}
