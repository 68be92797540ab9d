// EBML primitives: decoding of element IDs, data sizes, lace vints, big-endian integers and floats
// from a window of bytes that is already in memory.
//
// Contract shared by every reader:
//   - the out value comes first, then the data pointer and the number of bytes that may be read from
//     it; no reader ever touches a byte at or beyond data + available;
//   - ERROR_MORE_DATA (234, non-negative) means the window ends inside the item: the caller may retry
//     the same position once it has more bytes;
//   - E_FAIL means the item is malformed; the vint readers then report a length of 1 so that the
//     caller can resynchronise by one byte;
//   - E_POINTER for a null pointer argument.
// The readers keep no state, allocate nothing and may be called on any thread.
#pragma once

#include <cstdint>

#include "ebml/ids.h"  // ElementId: keeps its length-marker bits (Segment 0x18538067, Void 0xEC)
#include "platform/com/hresult.h"

// Reverses n bytes in place (big-endian to host order after a raw copy).
void ReverseBytes(BYTE* buffer, std::uint64_t n);

// Element ID of 1 to 4 bytes; the length follows from the first byte (0x80: 1 ... 0x10: 4).
//   S_OK            *id and *length set (length 1..4)
//   ERROR_MORE_DATA available is 0 or shorter than the ID: *id = 0, *length untouched
//   E_FAIL          first byte below 0x10 (IDs longer than 4 bytes are refused): *id = 0, *length = 1
HRESULT ReadElementId(ElementId* id, const BYTE* data, std::uint64_t available,
                      std::uint64_t* length);

// Element data size: a vint of 1 to 8 bytes with its marker bit removed. No value is reserved: the
// all-ones "unknown size" form reads as an ordinary, very large size (127, ..., 2^56 - 1).
//   S_OK            *size and *length set (length 1..8)
//   ERROR_MORE_DATA available is 0 or shorter than the vint: *size = 0, *length untouched
//   E_FAIL          first byte 0x00: *size = 0, *length = 1
HRESULT ReadElementSize(std::uint64_t* size, const BYTE* data, std::uint64_t available,
                        std::uint64_t* length);

// True when a size read by ReadElementSize is the unknown-size form: every value bit of its
// length bytes set (0xFF, 0x7FFF, ..., 0x01FFFFFFFFFFFFFF).
inline bool IsUnknownSize(std::uint64_t size, std::uint64_t length) {
  return length >= 1 && length <= 8 && size == (std::uint64_t{1} << (7 * length)) - 1;
}

// An element header: the ID, then the data size right after it, each read as above.
//   S_OK            *id, *size and *headerLength (the bytes of ID and size together) set
//   ERROR_MORE_DATA available ends inside the ID or inside the size
//   E_FAIL          the ID or the size is malformed
// The out values are unspecified unless S_OK.
HRESULT ReadElementHeader(ElementId* id, std::uint64_t* size, std::uint64_t* headerLength,
                          const BYTE* data, std::uint64_t available);

// A vint read exactly as ReadElementSize. With isSigned set, the value is then reduced by
// 2^(7n-1) - 1 for an n-byte vint: the signed lace-size difference of EBML lacing.
HRESULT ReadVint(std::int64_t* value, const BYTE* data, std::uint64_t available,
                 std::uint64_t* length, bool isSigned);

// Big-endian unsigned integer of size bytes (0..8; size 0 reads as 0). Signed integer elements are
// read with it too and reinterpreted by the caller.
//   ERROR_MORE_DATA size exceeds available; E_FAIL size exceeds 8. *value untouched on both.
HRESULT ReadUnsigned(std::uint64_t* value, const BYTE* data, std::uint64_t available,
                     std::uint64_t size);

// Big-endian IEEE float: size 4 (single, widened) or 8 (double). Any other size returns S_OK and
// leaves *value as it was (a float of unusual width is ignored).
//   ERROR_MORE_DATA size exceeds available (*value untouched).
HRESULT ReadFloat(double* value, const BYTE* data, std::uint64_t available, std::uint64_t size);

// Big-endian signed 16-bit value of size bytes (the block's relative timecode; size 2).
//   ERROR_MORE_DATA size exceeds available; E_FAIL size exceeds 2. *value untouched on both.
HRESULT ReadInt16(std::int16_t* value, const BYTE* data, std::uint64_t available,
                  std::uint64_t size);

// One byte (block flags, lace counts, lace sizes; size 1).
//   ERROR_MORE_DATA size exceeds available; E_FAIL size exceeds 1. *value untouched on both.
HRESULT ReadByte(BYTE* value, const BYTE* data, std::uint64_t available, std::uint64_t size);
