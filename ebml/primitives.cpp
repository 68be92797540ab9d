#include "ebml/primitives.h"

#include <bit>
#include <cstring>

void ReverseBytes(BYTE* buffer, std::uint64_t n) {
  if (!buffer || n < 2) return;
  BYTE* low = buffer;
  BYTE* high = buffer + n - 1;
  while (low < high) {
    BYTE t = *low;
    *low++ = *high;
    *high-- = t;
  }
}

HRESULT ReadElementId(ElementId* id, const BYTE* data, std::uint64_t available,
                      std::uint64_t* length) {
  if (!id || !data || !length) return E_POINTER;
  *id = 0;
  if (available == 0) return ERROR_MORE_DATA;
  const BYTE first = data[0];
  if (first < 0x10) {
    // IDs of 5 to 8 bytes are not used by Matroska; refusing them lets the caller step one byte.
    *length = 1;
    return E_FAIL;
  }
  // 1 plus the number of leading zero bits of the first byte. Every byte of the data is tested
  // here while a scan resynchronises: the length comes without a loop and the value from one
  // switch, for the least work per byte.
  const std::uint64_t n = static_cast<std::uint64_t>(std::countl_zero(first)) + 1;
  if (available < n) return ERROR_MORE_DATA;
  ElementId value = first;
  switch (n) {
    case 4:
      value = (value << 24) | (ElementId{data[1]} << 16) | (ElementId{data[2]} << 8) | data[3];
      break;
    case 3:
      value = (value << 16) | (ElementId{data[1]} << 8) | data[2];
      break;
    case 2:
      value = (value << 8) | data[1];
      break;
    default:
      break;
  }
  *id = value;
  *length = n;
  return S_OK;
}

// The vint length is 1 plus the number of leading zero bits of the first byte.
static HRESULT ReadSizeVint(std::uint64_t* value, const BYTE* data, std::uint64_t available,
                            std::uint64_t* length) {
  *value = 0;
  if (available == 0) return ERROR_MORE_DATA;
  BYTE first = data[0];
  if (first == 0) {
    *length = 1;
    return E_FAIL;
  }
  const std::uint64_t n = static_cast<std::uint64_t>(std::countl_zero(first)) + 1;
  if (available < n) return ERROR_MORE_DATA;
  std::uint64_t v = first & (0xFFu >> n);  // the value bits after the length marker
  for (std::uint64_t i = 1; i < n; ++i) v = (v << 8) | data[i];
  *value = v;
  *length = n;
  return S_OK;
}

HRESULT ReadElementSize(std::uint64_t* size, const BYTE* data, std::uint64_t available,
                        std::uint64_t* length) {
  if (!size || !data || !length) return E_POINTER;
  return ReadSizeVint(size, data, available, length);
}

HRESULT ReadElementHeader(ElementId* id, std::uint64_t* size, std::uint64_t* headerLength,
                          const BYTE* data, std::uint64_t available) {
  if (!id || !size || !headerLength || !data) return E_POINTER;
  std::uint64_t idLength = 0;
  HRESULT hr = ReadElementId(id, data, available, &idLength);
  if (hr != S_OK) return hr;
  std::uint64_t sizeLength = 0;
  hr = ReadElementSize(size, data + idLength, available - idLength, &sizeLength);
  if (hr != S_OK) return hr;
  *headerLength = idLength + sizeLength;
  return S_OK;
}

HRESULT ReadVint(std::int64_t* value, const BYTE* data, std::uint64_t available,
                 std::uint64_t* length, bool isSigned) {
  if (!value || !data || !length) return E_POINTER;
  std::uint64_t raw = 0;
  HRESULT hr = ReadSizeVint(&raw, data, available, length);
  *value = static_cast<std::int64_t>(raw);
  if (hr == S_OK && isSigned) {
    // An n-byte signed vint is stored with a bias of 2^(7n-1) - 1.
    std::uint64_t bias = ((std::uint64_t{1} << (7 * *length)) - 1) >> 1;
    *value = static_cast<std::int64_t>(raw - bias);
  }
  return hr;
}

HRESULT ReadUnsigned(std::uint64_t* value, const BYTE* data, std::uint64_t available,
                     std::uint64_t size) {
  if (!value || !data) return E_POINTER;
  if (size > available) return ERROR_MORE_DATA;
  if (size > 8) return E_FAIL;
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < size; ++i) v = (v << 8) | data[i];
  *value = v;
  return S_OK;
}

HRESULT ReadFloat(double* value, const BYTE* data, std::uint64_t available, std::uint64_t size) {
  if (!value || !data) return E_POINTER;
  if (size > available) return ERROR_MORE_DATA;
  if (size == 4) {
    BYTE raw[4];
    std::memcpy(raw, data, 4);
    ReverseBytes(raw, 4);
    float f;
    std::memcpy(&f, raw, 4);
    *value = f;
  } else if (size == 8) {
    BYTE raw[8];
    std::memcpy(raw, data, 8);
    ReverseBytes(raw, 8);
    std::memcpy(value, raw, 8);
  }
  return S_OK;
}

HRESULT ReadInt16(std::int16_t* value, const BYTE* data, std::uint64_t available,
                  std::uint64_t size) {
  if (!value || !data) return E_POINTER;
  if (size > available) return ERROR_MORE_DATA;
  // Wider values do not fit the 16-bit target.
  if (size > 2) return E_FAIL;
  std::uint16_t v = 0;
  for (std::uint64_t i = 0; i < size; ++i) v = static_cast<std::uint16_t>((v << 8) | data[i]);
  *value = static_cast<std::int16_t>(v);
  return S_OK;
}

HRESULT ReadByte(BYTE* value, const BYTE* data, std::uint64_t available, std::uint64_t size) {
  if (!value || !data) return E_POINTER;
  if (size > available) return ERROR_MORE_DATA;
  if (size > 1) return E_FAIL;
  *value = size ? data[0] : 0;
  return S_OK;
}
