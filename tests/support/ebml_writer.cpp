/*
 * Turns values into EBML bytes for test files: free functions encode IDs, sizes, numbers and block
 * bodies, and EbmlWriter appends their results to one growing buffer. Open pushes a master on a
 * stack, and the closing calls pop the innermost one through Finish, which fills the reserved size
 * field or inserts one in front of the data. Such an insertion moves later bytes, so marks are
 * indexes into a table that Insert updates, and an offset is final only once the enclosing masters
 * are closed.
 */
#include "tests/support/ebml_writer.h"

#include <cstring>
#include <stdexcept>

namespace nvtest {

Bytes EncodeId(ElementId id) {
  int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  Bytes out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
  return out;
}

Bytes EncodeSize(std::uint64_t size, int length) {
  if (length < 0 || length > 8) throw std::invalid_argument("EncodeSize: length 0..8");
  int n = length;
  if (size == kUnknownSize) {
    if (n == 0) n = 8;
    Bytes out(static_cast<std::size_t>(n), 0xFF);
    // The first byte keeps its marker bit with ones below it: width 1 gives FF, width 2 gives 7F
    // FF, width 8 gives 01 and seven FF.
    out[0] = static_cast<std::uint8_t>(0xFF >> (n - 1));
    return out;
  }
  // 126 still fits one byte, as FE; 127 would come out as FF, so it takes two, 40 7F.
  if (n == 0) {
    // Minimal width whose all-ones value (the unknown-size form) stays unused.
    n = 1;
    while (n < 8 && size > (std::uint64_t{1} << (7 * n)) - 2) ++n;
  }
  Bytes out(static_cast<std::size_t>(n));
  std::uint64_t v = size;
  for (int i = n - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
  const std::uint8_t marker = static_cast<std::uint8_t>(0x80 >> (n - 1));
  // The marker's position tells a parser the width, so the mask first clears the bits from the
  // marker up. At width 8 the marker is 01 and the value sits in the other seven bytes.
  out[0] = static_cast<std::uint8_t>((out[0] & (marker - 1)) | marker);
  return out;
}

// Zero still takes one byte, and 256 takes two, 01 00. The search stops at 8, so the value is not
// shifted by its full 64 bits.
Bytes EncodeUnsigned(std::uint64_t value, int length) {
  int n = length;
  if (n == 0) {
    n = 1;
    while (n < 8 && (value >> (8 * n)) != 0) ++n;
  }
  Bytes out(static_cast<std::size_t>(n));
  for (int i = n - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  return out;
}

// Widens until the value fits with its sign bit: 127 takes one byte, 128 takes two (00 80), -129
// gives FF 7F. Width 8 needs no test, as it holds every int64.
Bytes EncodeSigned(std::int64_t value) {
  int n = 1;
  while (n < 8) {
    std::int64_t limit = std::int64_t{1} << (8 * n - 1);
    if (value >= -limit && value < limit) break;
    ++n;
  }
  return EncodeUnsigned(static_cast<std::uint64_t>(value), n);
}

// The bits are copied into an integer and shifted out from the top, so the output does not depend
// on the machine's byte order: 1.0 at width 4 gives 3F 80 00 00.
Bytes EncodeFloat(double value, int width) {
  Bytes out(static_cast<std::size_t>(width));
  if (width == 4) {
    float f = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) {
      out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
    }
  } else if (width == 8) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i) {
      out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
  } else {
    throw std::invalid_argument("EncodeFloat: width 4 or 8");
  }
  return out;
}

Bytes EncodeSignedVint(std::int64_t value) {
  for (int n = 1; n <= 8; ++n) {
    // Adding the bias makes the value unsigned. Width 1 has bias 63 and covers -63..63, so 0
    // becomes BF and -1 becomes BE; 64 needs width 2 (bias 8191) and gives 60 3F. The largest sum
    // is one below all ones, which stays free for the unknown size.
    const std::int64_t bias = (std::int64_t{1} << (7 * n - 1)) - 1;
    if (value >= -bias && value <= bias) {
      return EncodeSize(static_cast<std::uint64_t>(value + bias), n);
    }
  }
  throw std::invalid_argument("EncodeSignedVint: out of range");
}

Bytes BlockBody(std::uint64_t track, std::int16_t timecode, std::uint8_t flags,
                const std::vector<Bytes>& frames, Lacing lacing) {
  if (frames.empty()) throw std::invalid_argument("BlockBody: no frame");
  if (lacing == Lacing::None && frames.size() != 1) {
    throw std::invalid_argument("BlockBody: unlaced block takes one frame");
  }
  Bytes out = EncodeSize(track);
  out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(timecode) >> 8));
  out.push_back(static_cast<std::uint8_t>(timecode));
  // The caller's lacing bits are dropped, so the flags cannot contradict the lace header written
  // below.
  out.push_back(static_cast<std::uint8_t>((flags & ~0x06) | (static_cast<int>(lacing) << 1)));
  if (lacing != Lacing::None) {
    out.push_back(static_cast<std::uint8_t>(frames.size() - 1));
    if (lacing == Lacing::Xiph) {
      // Each size is a run of 255s ended by a smaller byte: 600 gives 255, 255, 90, and 255 gives
      // 255, 0. The last frame's size is left out because it follows from the block's length.
      for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        std::size_t n = frames[i].size();
        while (n >= 255) {
          out.push_back(255);
          n -= 255;
        }
        out.push_back(static_cast<std::uint8_t>(n));
      }
    } else if (lacing == Lacing::Ebml) {
      // The first size is a plain vint and the later ones are differences from the frame before:
      // 800 then 500 stores 800 and -300. Again the last frame has no entry. Fixed lacing stores
      // no sizes, so its frames must be equally long.
      Bytes first = EncodeSize(frames[0].size());
      out.insert(out.end(), first.begin(), first.end());
      for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
        Bytes diff = EncodeSignedVint(static_cast<std::int64_t>(frames[i].size()) -
                                      static_cast<std::int64_t>(frames[i - 1].size()));
        out.insert(out.end(), diff.begin(), diff.end());
      }
    }
  }
  for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

Bytes SimpleBlockBody(std::uint64_t track, std::int16_t timecode, std::uint8_t flags,
                      const Bytes& frame) {
  return BlockBody(track, timecode, flags, {frame}, Lacing::None);
}

void EbmlWriter::Append(const Bytes& bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }

// A mark exactly at offset moves too: it points at the first data byte, which the inserted size
// field pushes back. Offsets in m_open need no update, since the masters still open begin before
// this one.
void EbmlWriter::Insert(std::size_t offset, const Bytes& bytes) {
  m_bytes.insert(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin(), bytes.end());
  for (std::size_t& mark : m_marks) {
    if (mark >= offset) mark += bytes.size();
  }
}

EbmlWriter& EbmlWriter::Uint(ElementId id, std::uint64_t value, int length) {
  return Binary(id, EncodeUnsigned(value, length));
}

EbmlWriter& EbmlWriter::Int(ElementId id, std::int64_t value) { return Binary(id, EncodeSigned(value)); }

EbmlWriter& EbmlWriter::Float(ElementId id, double value, int width) {
  return Binary(id, EncodeFloat(value, width));
}

EbmlWriter& EbmlWriter::String(ElementId id, std::string_view text) {
  return Binary(id, Bytes(text.begin(), text.end()));
}

EbmlWriter& EbmlWriter::Binary(ElementId id, const Bytes& data) {
  Append(EncodeId(id));
  Append(EncodeSize(data.size()));
  Append(data);
  return *this;
}

EbmlWriter& EbmlWriter::Binary(ElementId id, std::initializer_list<std::uint8_t> data) {
  // The explicit Bytes selects the other overload; passing the list on as it is would call this
  // one again.
  return Binary(id, Bytes(data));
}

EbmlWriter& EbmlWriter::ElementWithSize(ElementId id, std::uint64_t declaredSize,
                                        const Bytes& payload, int sizeLength) {
  Append(EncodeId(id));
  Append(EncodeSize(declaredSize, sizeLength));
  Append(payload);
  return *this;
}

EbmlWriter& EbmlWriter::Void(std::size_t totalLength) {
  if (totalLength < 2) throw std::invalid_argument("Void: at least 2 bytes");
  // One size byte holds up to 126; longer Voids take an 8-byte size.
  std::size_t payload = totalLength - 2;
  int sizeLength = 1;
  if (payload > 126) {
    if (totalLength < 10) throw std::invalid_argument("Void: length");
    // One ID byte and eight size bytes are taken off: a total of 129 leaves a payload of 120.
    payload = totalLength - 9;
    sizeLength = 8;
  }
  return ElementWithSize(EbmlId::Void, payload, Bytes(payload, 0), sizeLength);
}

EbmlWriter& EbmlWriter::Open(ElementId id, int sizeLength) {
  if (sizeLength < 0 || sizeLength > 8) throw std::invalid_argument("Open: size length 0..8");
  Append(EncodeId(id));
  // With sizeLength 0 nothing is reserved, so sizeOffset and payloadOffset are equal until Finish
  // inserts the field.
  OpenMaster m{id, sizeLength, m_bytes.size(), 0};
  m_bytes.resize(m_bytes.size() + static_cast<std::size_t>(sizeLength), 0);
  m.payloadOffset = m_bytes.size();
  m_open.push_back(m);
  return *this;
}

// Pops the innermost master. forcedLength counts only when Open reserved nothing; a reserved field
// is overwritten in place and moves no bytes.
void EbmlWriter::Finish(std::uint64_t size, int forcedLength, bool unknown) {
  if (m_open.empty()) throw std::logic_error("Close without Open");
  OpenMaster m = m_open.back();
  m_open.pop_back();
  if (m.sizeLength == 0) {
    int length = forcedLength;
    Insert(m.sizeOffset, EncodeSize(unknown ? kUnknownSize : size, length));
  } else {
    Bytes field = EncodeSize(unknown ? kUnknownSize : size, m.sizeLength);
    std::memcpy(m_bytes.data() + m.sizeOffset, field.data(), field.size());
  }
}

EbmlWriter& EbmlWriter::Close() {
  if (m_open.empty()) throw std::logic_error("Close without Open");
  // The size is taken before Finish adds the field, so it covers the data alone. Size fields of
  // inner masters are already in the buffer and are counted.
  Finish(m_bytes.size() - m_open.back().payloadOffset, 0, false);
  return *this;
}

EbmlWriter& EbmlWriter::CloseWithSize(std::uint64_t declaredSize) {
  Finish(declaredSize, 0, false);
  return *this;
}

EbmlWriter& EbmlWriter::CloseUnknown() {
  Finish(0, 8, true);
  return *this;
}

EbmlWriter& EbmlWriter::Header(ElementId id, std::uint64_t size, int sizeLength) {
  Append(EncodeId(id));
  Append(EncodeSize(size, sizeLength));
  return *this;
}

EbmlWriter& EbmlWriter::Raw(const Bytes& bytes) {
  Append(bytes);
  return *this;
}

EbmlWriter& EbmlWriter::Raw(std::initializer_list<std::uint8_t> bytes) { return Raw(Bytes(bytes)); }

EbmlWriter& EbmlWriter::Garbage(std::size_t n, bool anyByte, std::uint32_t seed) {
  // The generator is a fixed linear congruential one, so equal seeds give equal bytes. Seed 1
  // first yields state 41C67EA6, whose bits 16..23 are C6, or 06 once masked.
  std::uint32_t state = seed ? seed : 1;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    std::uint8_t b = static_cast<std::uint8_t>(state >> 16);
    m_bytes.push_back(anyByte ? b : static_cast<std::uint8_t>(b & 0x0F));
  }
  return *this;
}

// The handle is an index, not an offset; OffsetOf throws for an index never given out.
EbmlWriter::Handle EbmlWriter::Mark() {
  m_marks.push_back(m_bytes.size());
  return m_marks.size() - 1;
}

std::size_t EbmlWriter::OffsetOf(Handle handle) const { return m_marks.at(handle); }

EbmlWriter::Handle EbmlWriter::UintPlaceholder(ElementId id, int length) {
  Append(EncodeId(id));
  Append(EncodeSize(static_cast<std::uint64_t>(length)));
  Handle h = Mark();
  m_bytes.resize(m_bytes.size() + static_cast<std::size_t>(length), 0);
  return h;
}

// The offset is looked up at this moment, so patching works before or after the enclosing masters
// are closed. The length must be the placeholder's own, as the bytes overwrite what is there.
void EbmlWriter::PatchUint(Handle valueHandle, std::uint64_t value, int length) {
  Bytes v = EncodeUnsigned(value, length);
  std::memcpy(m_bytes.data() + OffsetOf(valueHandle), v.data(), v.size());
}

}  // namespace nvtest
