#include "mediatype/es_h264.h"

namespace {

// The bit string of a NAL unit's payload, read most significant bit first. A byte 0x03 after two
// zero bytes is an emulation-prevention byte the encoder inserted; it is not part of the string.
class RbspBitReader {
 public:
  RbspBitReader(const BYTE* data, LONGLONG size) : m_p(data), m_size(size > 0 ? size : 0) {}

  // False when the bytes are exhausted.
  bool ReadBit(DWORD* bit) {
    if (m_bitsLeft == 0 && !LoadByte()) return false;
    --m_bitsLeft;
    *bit = (m_current >> m_bitsLeft) & 1u;
    return true;
  }

  // Unsigned Exp-Golomb code: n zero bits, a 1 bit, then n bits of value; the code is
  // 2^n - 1 + value. Codes wider than 32 bits are still stepped over and read as 0xFFFFFFFF,
  // which no caller takes for a valid value.
  bool ReadUe(DWORD* value) {
    DWORD bit = 0;
    LONGLONG zeros = 0;
    for (;;) {
      if (!ReadBit(&bit)) return false;  // no terminating 1 bit
      if (bit != 0) break;
      ++zeros;
    }
    std::uint64_t suffix = 0;
    for (LONGLONG i = 0; i < zeros; ++i) {
      if (!ReadBit(&bit)) return false;
      if (zeros <= 32) suffix = (suffix << 1) | bit;
    }
    if (zeros >= 32) {
      *value = 0xFFFFFFFFu;
    } else {
      *value = static_cast<DWORD>((std::uint64_t{1} << zeros) - 1 + suffix);
    }
    return true;
  }

 private:
  bool LoadByte() {
    if (m_pos < m_size && m_zeros >= 2 && m_p[m_pos] == 0x03) {
      ++m_pos;
      m_zeros = 0;
    }
    if (m_pos >= m_size) return false;
    m_current = m_p[m_pos++];
    m_zeros = m_current == 0 ? m_zeros + 1 : 0;
    m_bitsLeft = 8;
    return true;
  }

  const BYTE* m_p;
  LONGLONG m_size;
  LONGLONG m_pos = 0;
  int m_zeros = 0;  // zero bytes just before m_pos, counted from the last emulation byte
  DWORD m_current = 0;
  int m_bitsLeft = 0;
};

bool AcceptedNalType(DWORD type) { return (type >= 1 && type <= 13) || type == 19; }

DWORD ReadBigEndian32(const BYTE* p) {
  return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | DWORD{p[3]};
}

}  // namespace

int H264SliceKind(DWORD sliceType) {
  switch (sliceType) {
    case 2: case 4: case 7: case 9:  // I, SI
      return FRAME_INTRA;
    case 1: case 6:  // B
      return FRAME_BIPREDICTED;
    case 0: case 3: case 5: case 8:  // P, SP
      return FRAME_PREDICTED;
    default:
      return FRAME_NONE;
  }
}

bool ReadH264SliceStart(const BYTE* rbsp, LONGLONG size, DWORD* firstMb, DWORD* sliceType) {
  if (rbsp == nullptr && size > 0) return false;
  RbspBitReader reader(rbsp, size);
  return reader.ReadUe(firstMb) && reader.ReadUe(sliceType);
}

CH264::CH264(bool lengthPrefixed) {
  m_bLengthPrefixed = lengthPrefixed ? 1 : 0;
  m_bEnabled = 1;
}

void CH264::ResetScanner(DWORD state) {
  m_scanState = state;
  if (state == 0) {
    m_bFirstNalSeen = false;
    m_lastNalClass = 0;
  }
}

// Scanner, one byte at a time:
//   state 5 (start code complete)   header byte: nal_unit_type + 6 if accepted, else 0
//   zero byte                       0 -> 1, 1 -> 2, 2 or 4 -> 4; 7 and above unchanged
//   byte 0x01                       2 or 4 -> 5; any other state -> 0
//   any other byte                  -> 0
// A state above 6 that is wanted ends the scan before that byte is counted as consumed.
int CH264::FindNalUnit(const BYTE* data, LONGLONG length, DWORD wanted, LONGLONG* consumed) {
  if (consumed != nullptr) *consumed = length;
  if (data == nullptr) return 0;
  for (LONGLONG i = 0; i < length; ++i) {
    const BYTE b = data[i];
    DWORD state = m_scanState;
    if (state == kStateStartCode) {
      const DWORD type = b & 0x1Fu;
      state = AcceptedNalType(type) ? type + kStateNalBase : 0;
    } else if (b == 0x00) {
      if (state == 0) {
        state = 1;
      } else if (state == 1) {
        state = 2;
      } else if (state <= kStateNalBase) {
        state = 4;
      }
    } else if (b == 0x01) {
      state = (state == 2 || state == 4) ? kStateStartCode : 0;
    } else {
      state = 0;
    }
    m_scanState = state;
    if (state > kStateNalBase && (wanted == 0 || state == wanted)) {
      if (consumed != nullptr) *consumed = i;
      return 1;
    }
  }
  return 0;
}

int CH264::ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) {
  if (data == nullptr) return FRAME_NONE;
  m_scanState = 0;
  m_lastNalClass = 0;
  if (length < 0) length = 0;
  return m_bLengthPrefixed ? ClassifyLengthPrefixed(data, length, consumed)
                           : ClassifyStartCode(data, length, consumed);
}

int CH264::ClassifyLengthPrefixed(const BYTE* data, LONGLONG length, LONGLONG* consumed) {
  if (consumed != nullptr) *consumed = length;
  int result = FRAME_NONE;
  LONGLONG remaining = length;
  const BYTE* cursor = data;
  // Four bytes or fewer after the last whole unit cannot hold a length and a header: not examined.
  while (remaining > 4) {
    const LONGLONG unit = ReadBigEndian32(cursor);
    if (unit > remaining - 4) return FRAME_NONE;
    cursor += 4;
    remaining -= 4;
    // An empty unit has no header: the byte after its length field belongs to the next unit.
    if (unit > 0) {
      const DWORD type = cursor[0] & 0x1Fu;
      if (type == 1 || type == 2) {
        // The slice header is read inside the unit's own bytes, never from the next unit.
        DWORD firstMb = 0;
        DWORD sliceType = 0;
        if (!ReadH264SliceStart(cursor + 1, unit - 1, &firstMb, &sliceType)) return FRAME_NONE;
        result = H264SliceKind(sliceType);
      } else if (type == 5) {
        result = FRAME_KEY;
      }
    }
    if (result != FRAME_NONE) break;
    cursor += unit;
    remaining -= unit;
  }
  if (consumed != nullptr) *consumed = length - remaining;
  return result;
}

int CH264::ClassifyStartCode(const BYTE* data, LONGLONG length, LONGLONG* consumed) {
  int result = FRAME_NONE;
  bool spsSeen = false;
  bool ppsSeen = false;
  LONGLONG remaining = length;
  const BYTE* cursor = data;
  LONGLONG offset = 0;
  while (remaining > 0 && FindNalUnit(cursor, remaining, 0, &offset)) {
    cursor += offset;  // on the NAL header byte
    remaining -= offset;
    const DWORD state = m_scanState;
    if (!m_bFirstNalSeen) {
      // The first NAL unit of the inspector's life is only noted, never classified.
      m_bFirstNalSeen = true;
    } else if (state == kStateIdr) {
      result = FRAME_KEY;
      break;
    } else if (state == kStateSlice || state == kStatePartitionA) {
      // The slice header may be read up to the end of the data: the unit's end is not known here.
      DWORD firstMb = 0;
      DWORD sliceType = 0;
      if (!ReadH264SliceStart(cursor + 1, remaining - 1, &firstMb, &sliceType)) break;
      result = H264SliceKind(sliceType);
    }
    if (state == kStateSps) {
      spsSeen = true;
      m_lastNalClass = kClassSps;
    } else if (state == kStatePps) {
      ppsSeen = true;
      m_lastNalClass = kClassPps;
    } else if (state == kStateDelimiter || (state == kStateSei && m_lastNalClass == 0)) {
      m_lastNalClass = kClassDelimiter;
    }
    if (result != FRAME_NONE) break;
    m_scanState = 0;
  }
  if (spsSeen && ppsSeen && result == FRAME_INTRA) result = FRAME_KEY;
  if (consumed != nullptr) *consumed = length - remaining;
  return result;
}
