// Inflates damaged zlib data the way the pins and the seek scan do. The first byte chooses the
// mode, the next two the output room (up to 64 KiB) and, for the damaged mode, where the damage
// goes:
//   even  the rest is taken as a zlib stream as it is
//   odd   the rest is compressed first, then the stream is damaged at the chosen place (a byte
//         flipped, or the stream cut there), so that inflate gets deep into plausible data
// The output sits in a block of exactly the chosen room, the input in one of exactly its size.
// Aborts on a result code the inflater may not give, on a count past the room, on a whole stream
// that does not give back what was compressed, or when one inflater reused across inputs
// disagrees with a fresh one.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ebml/value_buffer.h"
#include "matroska/content_zlib.h"

namespace {

CZlibInflater g_reused;

HRESULT InflateChecked(const BYTE* data, std::size_t size, std::size_t room, std::uint64_t* written,
                       std::unique_ptr<BYTE[]>* out) {
  out->reset(new BYTE[room ? room : 1]);
  const HRESULT hr = g_reused.Inflate(data, size, out->get(), room, written);
  if (hr != S_OK && hr != E_FAIL && hr != kInflateTooLarge) std::abort();
  if (*written > room) std::abort();
  // A fresh state gives the same answer: nothing of the last stream stays in the reused one.
  CZlibInflater fresh;
  std::unique_ptr<BYTE[]> again(new BYTE[room ? room : 1]);
  std::uint64_t writtenAgain = 0;
  if (fresh.Inflate(data, size, again.get(), room, &writtenAgain) != hr) std::abort();
  if (hr == S_OK && (writtenAgain != *written || std::memcmp(again.get(), out->get(), *written) != 0)) {
    std::abort();
  }
  return hr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 3) return 0;
  const bool damaged = (input[0] & 1) != 0;
  const std::size_t room = (static_cast<std::size_t>(input[1]) << 8 | input[2]) + 1;
  const BYTE* rest = input + 3;
  const std::size_t restSize = size - 3;

  std::vector<BYTE> stream(rest, rest + restSize);
  if (damaged) {
    uLongf packed = compressBound(static_cast<uLong>(restSize));
    stream.assign(packed, 0);
    if (compress(stream.data(), &packed, rest, static_cast<uLong>(restSize)) != Z_OK) std::abort();
    stream.resize(packed);
    // The place and kind of damage come from the first byte and the data.
    const std::size_t at = restSize == 0 ? 0 : (rest[0] * 131u + input[0]) % stream.size();
    if (input[0] & 2) {
      stream.resize(at);
    } else {
      stream[at] ^= static_cast<BYTE>(input[0] | 1);
    }
  }
  std::unique_ptr<BYTE[]> in(new BYTE[stream.size() + 1]);
  if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());

  std::unique_ptr<BYTE[]> out;
  std::uint64_t written = 0;
  InflateChecked(in.get(), stream.size(), room, &written, &out);

  // The whole stream before damage comes back exactly when there is room for it.
  if (damaged && restSize <= room) {
    std::vector<BYTE> whole(compressBound(static_cast<uLong>(restSize)));
    uLongf packed = whole.size();
    compress(whole.data(), &packed, rest, static_cast<uLong>(restSize));
    std::unique_ptr<BYTE[]> plain;
    if (InflateChecked(whole.data(), packed, room, &written, &plain) != S_OK || written != restSize ||
        (restSize && std::memcmp(plain.get(), rest, restSize) != 0)) {
      std::abort();
    }
  }

  ValueBuffer grown;
  const HRESULT hr = InflateToBuffer(&g_reused, in.get(), stream.size(), room, &grown);
  if (hr != S_OK && hr != E_FAIL && hr != kInflateTooLarge && hr != E_OUTOFMEMORY) std::abort();
  if (hr == S_OK && grown.length() > room) std::abort();
  return 0;
}
