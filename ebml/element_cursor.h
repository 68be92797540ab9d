// ElementCursor: a walk over the elements that follow one another in a byte range, in place.
//
// It holds the range (data, its length, the file position of its first byte) and the cursor's
// offset in it; a walk reads the header at the cursor and then steps over the element, enters it
// (the cursor moves to its first child) or resynchronises (one byte on). Nothing is copied and
// nothing is read outside the range: the header is read from the bytes left, and Fits says
// whether an element's data lies within them. The walks over children's headers (the tail read,
// the BlockGroup scan, the lead subtitle search, the chapter and tag readers) use it.
#pragma once

#include <cstdint>

#include "ebml/primitives.h"

struct ElementHeader {
  ElementId id = 0;
  std::uint64_t size = 0;    // data size as read (the unknown size reads as a large size)
  std::uint64_t length = 0;  // the ID's and the size's bytes
};

class ElementCursor {
 public:
  ElementCursor(const BYTE* data, std::uint64_t length, std::uint64_t position = 0)
      : m_data(data), m_length(length), m_position(position) {}

  bool AtEnd() const { return m_offset >= m_length; }
  std::uint64_t Offset() const { return m_offset; }
  std::uint64_t Remaining() const { return m_offset < m_length ? m_length - m_offset : 0; }
  // The file position of the cursor.
  std::uint64_t Position() const { return m_position + m_offset; }
  const BYTE* Here() const { return m_data + m_offset; }

  // The header at the cursor, which does not move: S_OK; ERROR_MORE_DATA when the range ends
  // inside it; E_FAIL when it is malformed (ReadElementHeader).
  HRESULT ReadHeader(ElementHeader* header) const {
    if (AtEnd()) return ERROR_MORE_DATA;
    return ReadElementHeader(&header->id, &header->size, &header->length, Here(), Remaining());
  }
  // Whether the data of the element whose header (read at the cursor) is header lies in the range.
  bool Fits(const ElementHeader& header) const { return header.size <= Remaining() - header.length; }
  // The element's data, for the header read at the cursor.
  const BYTE* DataOf(const ElementHeader& header) const { return Here() + header.length; }
  // A cursor over the element's data (which must fit).
  ElementCursor Inside(const ElementHeader& header) const {
    return ElementCursor(DataOf(header), header.size, Position() + header.length);
  }

  // Past the element, header and data.
  void StepOver(const ElementHeader& header) { m_offset += header.length + header.size; }
  // Past the header: the cursor is on the element's first child.
  void Enter(const ElementHeader& header) { m_offset += header.length; }
  // One byte on, to look for the next header there.
  void Resync() { m_offset += 1; }

 private:
  const BYTE* m_data;
  std::uint64_t m_length;
  std::uint64_t m_position;
  std::uint64_t m_offset = 0;
};
