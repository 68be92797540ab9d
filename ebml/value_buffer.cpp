/*
 * Copies element bytes to the heap with a zero byte behind them, so that strstr and strcmp can run
 * directly on the storage. A null m_data marks a buffer without a value, and both text tests check
 * it first. Moves hand the pointer over and null the source, so one destructor frees each
 * allocation.
 */
#include "ebml/value_buffer.h"

#include <cstring>
#include <limits>
#include <new>

ValueBuffer::ValueBuffer(const char* text) {
  if (!text) return;
  std::size_t n = std::strlen(text);
  m_data = new (std::nothrow) BYTE[n + 1];
  if (!m_data) return;
  std::memcpy(m_data, text, n + 1);
  m_length = n;
}

ValueBuffer::~ValueBuffer() { delete[] m_data; }

ValueBuffer::ValueBuffer(ValueBuffer&& other) noexcept
    : m_data(other.m_data), m_length(other.m_length) {
  other.m_data = nullptr;
  other.m_length = 0;
}

ValueBuffer& ValueBuffer::operator=(ValueBuffer&& other) noexcept {
  if (this != &other) {
    delete[] m_data;
    m_data = other.m_data;
    m_length = other.m_length;
    other.m_data = nullptr;
    other.m_length = 0;
  }
  return *this;
}

HRESULT ValueBuffer::Assign(const BYTE* data, std::uint64_t available, std::uint64_t size) {
  if (!data) return E_POINTER;
  if (size > available) return E_OUTOFMEMORY;
  // The maximum itself is refused because size + 1 would wrap to 0; a size wider than size_t would
  // be truncated by the casts below.
  if (size >= std::numeric_limits<std::size_t>::max()) return E_OUTOFMEMORY;
  // The new copy is made before the old one is freed, so that data may point into this buffer.
  BYTE* copy = new (std::nothrow) BYTE[static_cast<std::size_t>(size) + 1];
  if (!copy) return E_OUTOFMEMORY;
  if (size) std::memcpy(copy, data, static_cast<std::size_t>(size));
  copy[size] = 0;
  delete[] m_data;
  m_data = copy;
  m_length = size;
  return S_OK;
}

std::optional<std::uint64_t> ValueBuffer::Contains(const char* text) const {
  if (!m_data || !text) return std::nullopt;
  const char* match = std::strstr(c_str(), text);
  if (!match) return std::nullopt;
  // A match at the very start gives offset 0, so callers must test for a value, not for non-zero.
  return static_cast<std::uint64_t>(match - c_str());
}

bool ValueBuffer::Equals(const char* text) const {
  if (!m_data || !text) return false;
  return std::strcmp(c_str(), text) == 0;
}
