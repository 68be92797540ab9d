/*
 * Manages the format block of a media type as heap memory with one owner: moves hand the pointer
 * over, copies allocate their own block, and the destructor frees it. A new block is obtained
 * before the old one is released, so a failed allocation changes nothing. The per-track result
 * keeps its types in a fixed array and empties a slot by moving a default type into it, which also
 * frees the slot's block.
 */
#include "mediatype/media_type.h"

#include <cstdlib>
#include <cstring>
#include <utility>

CMediaTypeData::~CMediaTypeData() { std::free(m_pFormat); }

CMediaTypeData::CMediaTypeData(CMediaTypeData&& other) noexcept
    : majortype(other.majortype),
      subtype(other.subtype),
      formattype(other.formattype),
      bFixedSizeSamples(other.bFixedSizeSamples),
      bTemporalCompression(other.bTemporalCompression),
      lSampleSize(other.lSampleSize),
      m_pFormat(std::exchange(other.m_pFormat, nullptr)),
      m_cbFormat(std::exchange(other.m_cbFormat, 0)) {}

CMediaTypeData& CMediaTypeData::operator=(CMediaTypeData&& other) noexcept {
  // Without this test a self-move would free the block and then keep the dangling pointer.
  if (this != &other) {
    std::free(m_pFormat);
    majortype = other.majortype;
    subtype = other.subtype;
    formattype = other.formattype;
    bFixedSizeSamples = other.bFixedSizeSamples;
    bTemporalCompression = other.bTemporalCompression;
    lSampleSize = other.lSampleSize;
    m_pFormat = std::exchange(other.m_pFormat, nullptr);
    m_cbFormat = std::exchange(other.m_cbFormat, 0);
  }
  return *this;
}

HRESULT CMediaTypeData::AllocateFormat(std::size_t size) {
  if (size == 0) {
    FreeFormat();
    return S_OK;
  }
  auto* block = static_cast<BYTE*>(std::calloc(size, 1));
  if (block == nullptr) return E_OUTOFMEMORY;
  std::free(m_pFormat);
  m_pFormat = block;
  m_cbFormat = size;
  return S_OK;
}

HRESULT CMediaTypeData::SetFormat(const BYTE* data, std::size_t size) {
  // The old block is freed before the copy, so data must not point into this object's own block.
  // With size 0, data is not read and may be null.
  HRESULT hr = AllocateFormat(size);
  if (SUCCEEDED(hr) && size != 0) std::memcpy(m_pFormat, data, size);
  return hr;
}

HRESULT CMediaTypeData::ResizeFormat(std::size_t size) {
  if (size == 0) {
    FreeFormat();
    return S_OK;
  }
  auto* block = static_cast<BYTE*>(std::calloc(size, 1));
  if (block == nullptr) return E_OUTOFMEMORY;
  // Growing from 10 to 16 bytes copies 10 and leaves 6 zeros from calloc; shrinking from 16 to 10
  // copies the first 10.
  if (m_pFormat != nullptr) std::memcpy(block, m_pFormat, m_cbFormat < size ? m_cbFormat : size);
  std::free(m_pFormat);
  m_pFormat = block;
  m_cbFormat = size;
  return S_OK;
}

void CMediaTypeData::FreeFormat() {
  std::free(m_pFormat);
  m_pFormat = nullptr;
  m_cbFormat = 0;
}

HRESULT CMediaTypeData::CopyFrom(const CMediaTypeData& other) {
  if (this == &other) return S_OK;
  // The block goes first because it is the one step that can fail; the plain fields are assigned
  // only once it has succeeded.
  HRESULT hr = SetFormat(other.m_pFormat, other.m_cbFormat);
  if (FAILED(hr)) return hr;
  majortype = other.majortype;
  subtype = other.subtype;
  formattype = other.formattype;
  bFixedSizeSamples = other.bFixedSizeSamples;
  bTemporalCompression = other.bTemporalCompression;
  lSampleSize = other.lSampleSize;
  return S_OK;
}

AM_MEDIA_TYPE CMediaTypeData::AsAmMediaType() const {
  AM_MEDIA_TYPE mt{};
  mt.majortype = majortype;
  mt.subtype = subtype;
  mt.bFixedSizeSamples = bFixedSizeSamples;
  mt.bTemporalCompression = bTemporalCompression;
  mt.lSampleSize = lSampleSize;
  mt.formattype = formattype;
  mt.pUnk = nullptr;
  mt.cbFormat = static_cast<ULONG>(m_cbFormat);
  mt.pbFormat = m_pFormat;
  return mt;
}

CMediaTypeData* CTrackMediaTypes::Append() {
  if (count >= kMaxTypes) return nullptr;
  types[count] = CMediaTypeData();
  // The pointer refers to a slot inside this object, so a later Append does not move it, but Reset
  // or DropLast can empty it.
  return &types[count++];
}

void CTrackMediaTypes::Reset() {
  for (CMediaTypeData& type : types) type = CMediaTypeData();
  count = 0;
  clearAfterFirst = false;
  ignoreLaterFailures = false;
  laterFailure = S_OK;
  pinName = nullptr;
  pin = PinAttributes();
  inspector = VideoInspectorKind::Unchanged;
  hasPictureInfo = false;
  pictureInfo = VideoPictureInfo{};
}

void CTrackMediaTypes::DropLast(HRESULT failure) {
  // With count 2, slot 1 is emptied and count becomes 1, so the next Append reuses that slot. The
  // failure is recorded even when there was nothing to drop.
  if (count > 0) types[--count] = CMediaTypeData();
  laterFailure = failure;
}
