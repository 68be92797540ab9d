// Test bytes in a heap block of exactly their size, so that a read past the end is caught by
// AddressSanitizer instead of landing in a neighbouring byte.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "platform/com/types.h"

class ExactBuffer {
 public:
  explicit ExactBuffer(const std::vector<BYTE>& bytes) : m_size(static_cast<LONGLONG>(bytes.size())) {
    // A block of zero bytes too: any read from it is past its end.
    m_data.reset(new BYTE[bytes.size()]);
    if (!bytes.empty()) std::memcpy(m_data.get(), bytes.data(), bytes.size());
  }
  ExactBuffer(const BYTE* bytes, std::size_t size) : ExactBuffer(std::vector<BYTE>(bytes, bytes + size)) {}

  const BYTE* data() const { return m_data.get(); }
  LONGLONG size() const { return m_size; }

 private:
  std::unique_ptr<BYTE[]> m_data;
  LONGLONG m_size;
};
