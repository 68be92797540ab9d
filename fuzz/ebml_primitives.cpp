// Runs the EBML readers, ValueBuffer and the element loops (a master class with every kind of
// child, a leaf class, the EBML header) over arbitrary bytes. The input's last byte chooses how
// much of the rest the window holds. Any result code outside the set the readers and parsers may
// return, or a consumed count past the element's size, aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ebml/ebml_header.h"
#include "ebml/primitives.h"
#include "ebml/value_buffer.h"
#include "tests/ebml/test_elements.h"

namespace {

void Check(HRESULT hr) {
  if (hr == S_OK || hr == ERROR_MORE_DATA || hr == E_FAIL || hr == E_POINTER ||
      hr == E_OUTOFMEMORY || hr == E_UNEXPECTED) {
    return;
  }
  std::abort();
}

void CheckConsumed(HRESULT hr, std::uint64_t consumed, std::uint64_t size) {
  Check(hr);
  if (consumed > size) std::abort();
}

// The readers run at the first 512 offsets and the last 64 of the window: a read that runs past
// the window shows near its end, and the offsets in between only repeat the same paths over other
// bytes (which the element loops below walk anyway), at a cost that grew with the input.
constexpr std::uint64_t kHeadOffsets = 512;
constexpr std::uint64_t kTailOffsets = 64;

void RunReaders(const BYTE* data, std::uint64_t available) {
  for (std::uint64_t i = 0; i < available; ++i) {
    if (i == kHeadOffsets && available - i > kTailOffsets) i = available - kTailOffsets;
    const BYTE* p = data + i;
    const std::uint64_t left = available - i;
    ElementId id;
    std::uint64_t length = 0;
    HRESULT hr = ReadElementId(&id, p, left, &length);
    Check(hr);
    if (hr == S_OK && (length < 1 || length > 4 || length > left)) std::abort();
    std::uint64_t size;
    hr = ReadElementSize(&size, p, left, &length);
    Check(hr);
    if (hr == S_OK && (length < 1 || length > 8 || length > left)) std::abort();
    std::int64_t lace;
    Check(ReadVint(&lace, p, left, &length, (p[0] & 1) != 0));
    std::uint64_t u;
    Check(ReadUnsigned(&u, p, left, p[0] % 10));
    double d;
    Check(ReadFloat(&d, p, left, p[0] % 10));
    std::int16_t s16;
    Check(ReadInt16(&s16, p, left, p[0] % 4));
    BYTE b;
    Check(ReadByte(&b, p, left, p[0] % 3));
    CBaseElement::NextHeaderPlausible(p, left, i);
  }
  ValueBuffer text;
  Check(text.Assign(data, available, available / 2));
  text.Contains("V_");
  text.Equals("webm");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t length) {
  if (length == 0) return 0;
  const std::size_t n = length - 1;
  const unsigned pick = input[n];
  // A heap copy of exactly n bytes, so that any read past the window is caught.
  std::unique_ptr<BYTE[]> bytes(new BYTE[n ? n : 1]);
  if (n) std::memcpy(bytes.get(), input, n);
  const std::uint64_t available = pick == 0xFF ? n : n * pick / 255;
  const BYTE* data = bytes.get();

  RunReaders(data, available);

  std::uint64_t consumed = 0;
  {
    nvtest::CTestMaster master;
    master.m_requireLeaf = (pick & 1) != 0;
    master.m_oddClassification = static_cast<int>(pick % 5) - 1;
    HRESULT hr = master.Parse(data, available, available, 0, nullptr, &consumed);
    CheckConsumed(hr, consumed, available);
  }
  {
    nvtest::CTestLeaf leaf;
    leaf.m_end = (pick & 2) ? LeafEnd::CheckComplete : LeafEnd::NoCheck;
    HRESULT hr = leaf.Parse(data, available, available, 0, nullptr, &consumed);
    CheckConsumed(hr, consumed, available);
  }
  {
    CEBML header;
    std::uint64_t needed = 0;
    HRESULT hr = header.Parse(data, available, available, 0, &needed, &consumed);
    CheckConsumed(hr, consumed, available);
  }
  return 0;
}
