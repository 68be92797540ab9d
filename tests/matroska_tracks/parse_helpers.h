// Helpers shared by the track and cluster tests: parse one complete element (ID, size and data,
// as the test EBML writer produces it) with an element object, the way a parent's child loop
// would.
#pragma once

#include <cstdint>

#include "ebml/element.h"
#include "ebml/primitives.h"
#include "tests/support/ebml_writer.h"

namespace nvtest {

struct ParseResult {
  HRESULT hr = E_UNEXPECTED;
  std::uint64_t consumed = 0;
  std::uint64_t dataSize = 0;
};

// Reads the element's header from bytes, checks its ID against the object's, and hands the data to
// Parse with position = the header length (as if bytes started the file).
inline ParseResult ParseWhole(CBaseElement& element, const Bytes& bytes) {
  ParseResult r;
  ElementId id = 0;
  std::uint64_t idLength = 0;
  std::uint64_t size = 0;
  std::uint64_t sizeLength = 0;
  if (ReadElementId(&id, bytes.data(), bytes.size(), &idLength) != S_OK ||
      id != element.Id() ||
      ReadElementSize(&size, bytes.data() + idLength, bytes.size() - idLength, &sizeLength) !=
          S_OK) {
    return r;
  }
  const std::uint64_t header = idLength + sizeLength;
  r.dataSize = size;
  r.hr = element.Parse(bytes.data() + header, bytes.size() - header, size, header, nullptr,
                       &r.consumed);
  return r;
}

}  // namespace nvtest
