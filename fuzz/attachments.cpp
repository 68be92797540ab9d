// Walks arbitrary bytes as the data of an Attachments element, read through a reader over the
// input (the walk's entry point, matroska/attachments.h). The input's first byte N makes every
// Nth read fail (none when N is 0), as a source that goes away would. Aborts on a result code the
// walk may not return, on a read outside the input, and on a kept record whose data lies outside
// the walked element or is larger than the cap.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "matroska/attachments.h"

namespace {

volatile char g_sink;

void Touch(const std::string& text) {
  char x = 0;
  for (const char c : text) x = static_cast<char>(x ^ c);
  g_sink = x;
}

class CInputReader : public ISegmentReader {
 public:
  CInputReader(const std::uint8_t* data, std::size_t size, unsigned failEvery)
      : m_data(data), m_size(size), m_failEvery(failEvery) {}
  HRESULT ReadAt(BYTE* buffer, std::uint64_t length, std::uint64_t position) override {
    if (position > m_size || length > m_size - position) std::abort();
    if (m_failEvery != 0 && ++m_reads % m_failEvery == 0) return E_FAIL;
    if (length != 0) std::memcpy(buffer, m_data + position, static_cast<std::size_t>(length));
    return S_OK;
  }
  std::uint64_t Length() const override { return m_size; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  unsigned m_failEvery;
  unsigned m_reads = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  CInputReader reader(data + 1, size - 1, data[0]);
  AttachmentList list;
  if (ReadAttachments(&reader, 0, size - 1, &list) != S_OK) std::abort();
  for (const AttachedFileRecord& file : list.files) {
    if (file.dataPosition > size - 1 || file.dataSize > size - 1 - file.dataPosition) std::abort();
    if (file.dataSize > kMaxAttachmentSize) std::abort();
    Touch(file.name);
    Touch(file.mediaType);
    Touch(file.description);
  }
  if (list.files.size() + list.skipped.size() > kMaxAttachments + 1) std::abort();
  return 0;
}
