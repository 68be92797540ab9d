// ValueBuffer: the owned copy of a string, UTF-8 string or binary element value.
//
// The stored bytes are followed by one extra zero byte, so that text can be used as a C string;
// length() does not count that byte. A buffer that was never assigned has no data (null) and
// length 0; Assign of 0 bytes gives a buffer of length 0 that holds the one zero byte (an empty
// text). The buffer owns its bytes and frees them when destroyed or reassigned. It is not locked:
// it is written while its element is parsed and read afterwards.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/com/hresult.h"

class ValueBuffer {
 public:
  ValueBuffer() = default;
  // Copies text up to its terminating zero; on allocation failure (or null text) the buffer stays
  // empty.
  explicit ValueBuffer(const char* text);
  ~ValueBuffer();

  ValueBuffer(const ValueBuffer&) = delete;
  ValueBuffer& operator=(const ValueBuffer&) = delete;
  ValueBuffer(ValueBuffer&& other) noexcept;
  ValueBuffer& operator=(ValueBuffer&& other) noexcept;

  // Copies size bytes from data and appends a zero byte.
  //   E_POINTER     data is null
  //   E_OUTOFMEMORY size exceeds available, or the size + 1 bytes cannot be allocated
  // On failure the old contents stay. data may point into the buffer itself.
  HRESULT Assign(const BYTE* data, std::uint64_t available, std::uint64_t size);

  // The stored bytes (null when never assigned), and as text.
  const BYTE* data() const { return m_data; }
  const char* c_str() const { return reinterpret_cast<const char*>(m_data); }
  std::uint64_t length() const { return m_length; }
  bool empty() const { return m_data == nullptr; }

  // Substring test of text against the stored bytes taken as a C string (up to the first zero
  // byte): the offset of the first match, or nothing. Nothing when the buffer is empty or text is
  // null. Codec identification relies on this.
  std::optional<std::uint64_t> Contains(const char* text) const;

  // Exact, case-sensitive comparison of the stored text (as a C string, so that zero padding after
  // the text does not count) with text. False when the buffer is empty or text is null.
  bool Equals(const char* text) const;

 private:
  BYTE* m_data = nullptr;
  std::uint64_t m_length = 0;
};
