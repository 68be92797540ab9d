// Fuzz target for the input ring of the sequential allocator: the input chooses the ring's shape,
// then for every step a chunk length and how many of the pending bytes are parsed, as the filter's
// data path does (append a chunk, consume part of what is pending). The pending data must always
// be exactly the unparsed bytes of the stream, no call may wait, and every buffer must come back.
// A ring that overflows is flushed and the stream starts again behind it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/sequential_allocator.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The stream's bytes from any offset: kPattern[k] == k & 0xFF, long enough for a whole ring
// (16 buffers of 64 bytes) from any start. Comparing and filling with memcmp and memcpy keeps
// every byte checked at a fraction of a byte loop's cost under the sanitizers.
struct Pattern {
  BYTE bytes[256 + 16 * 64];
  Pattern() {
    for (std::size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<BYTE>(i & 0xFF);
  }
  const BYTE* From(std::uint64_t position) const { return bytes + (position & 0xFF); }
};
const Pattern kPattern;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool More() const { return at < size; }
  unsigned Byte() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const LONG count = 2 + static_cast<LONG>(in.Byte() % 15);
  const LONG bufferSize = 1 + static_cast<LONG>(in.Byte() % 64);

  HRESULT hr = S_OK;
  CSequentialAllocator* ring = new CSequentialAllocator(nullptr, &hr, TRUE);
  ring->AddRef();
  ALLOCATOR_PROPERTIES request{count, bufferSize, 1, 0}, actual{};
  Check(ring->SetProperties(&request, &actual) == S_OK);
  Check(ring->Commit() == S_OK);

  // The stream is a counter: byte i of the stream is i & 0xFF.
  std::uint64_t fed = 0, parsed = 0;
  // 256 steps wrap the largest ring (16 buffers) many times over; more only repeat its states.
  for (int step = 0; step < 256 && in.More(); ++step) {
    // A chunk: a whole buffer, or (when the byte says so) a short one.
    const unsigned pick = in.Byte();
    const LONG length = (pick & 0x80) ? 1 + static_cast<LONG>(pick % static_cast<unsigned>(bufferSize)) : bufferSize;
    LONG free = 0;
    ring->GetFreeCount(&free);
    Check(free > 0);  // the next buffer in ring order is free, or GetBuffer would wait for ever
    IMediaSample* sample = nullptr;
    Check(ring->GetBuffer(&sample, nullptr, nullptr, 0) == S_OK);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    std::memcpy(p, kPattern.From(fed), static_cast<std::size_t>(length));
    sample->SetActualDataLength(length);
    Check(ring->AppendSample(sample, length) == S_OK);
    sample->Release();
    fed += static_cast<std::uint64_t>(length);

    LONG pending = 0;
    BYTE* q = ring->GetPendingData(&pending);
    Check(static_cast<std::uint64_t>(pending) == fed - parsed);
    Check(pending == 0 || std::memcmp(q, kPattern.From(parsed), static_cast<std::size_t>(pending)) == 0);

    const LONG take = static_cast<LONG>(in.Byte() * static_cast<unsigned>(pending) / 255u);
    const HRESULT hrConsume = ring->Consume(take);
    parsed += static_cast<std::uint64_t>(take);
    if (hrConsume == VFW_E_BUFFER_OVERFLOW) {
      Check(ring->IsOverflowed());
      Check(ring->Flush() == S_OK);
      parsed = fed;
      continue;
    }
    Check(hrConsume == S_OK);
    q = ring->GetPendingData(&pending);
    Check(static_cast<std::uint64_t>(pending) == fed - parsed);
    Check(q >= ring->GetBase() && q + pending <= ring->GetBase() + static_cast<std::size_t>(count) * static_cast<std::size_t>(bufferSize));
    Check(pending == 0 || std::memcmp(q, kPattern.From(parsed), static_cast<std::size_t>(pending)) == 0);
  }
  Check(ring->Flush() == S_OK);
  LONG free = 0;
  ring->GetFreeCount(&free);
  Check(free == count);
  ring->Decommit();
  ring->Release();
  return 0;
}
