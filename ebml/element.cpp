#include "ebml/element.h"

void CBaseElement::SetParent(CMasterElement* parent) {
  if (parent) m_parent = parent;
}

bool CBaseElement::ParentKnowsId(ElementId id) const {
  return m_parent && m_parent->ClassifyChild(id) != ChildUnknown;
}

bool CBaseElement::NextHeaderPlausible(const BYTE* data, std::uint64_t available,
                                       std::uint64_t /*position*/) {
  if (available == 0) return true;
  ElementId id = 0;
  std::uint64_t idLength = 0;
  if (ReadElementId(&id, data, available, &idLength) != S_OK) return false;
  std::uint64_t size = 0;
  std::uint64_t sizeLength = 0;
  // A size that cannot be read here may still be a header cut by the end of the window.
  if (ReadElementSize(&size, data + idLength, available - idLength, &sizeLength) != S_OK) {
    return true;
  }
  return size <= available - idLength - sizeLength;
}

CMasterElement::~CMasterElement() {
  CBaseElement* child = m_firstChild;
  while (child) {
    CBaseElement* next = child->m_nextSibling;
    delete child;
    child = next;
  }
}

HRESULT CMasterElement::AddChild(CBaseElement* child) {
  if (!child) return E_POINTER;
  child->m_nextSibling = m_firstChild;
  m_firstChild = child;
  return S_OK;
}

// The generic child loop.
//
// Terms: cursor (into the window), remaining (bytes of this element's data from the cursor), pos
// (file position of the cursor), pending (bytes stepped over and not yet counted), consumed.
// "Resync" = pending += 1 and restart one byte after the first byte of the rejected header.
// "Accept n" = consumed += pending + header length + n, pending = 0, advance over n data bytes.
//
//   state        | next         | when
//   -------------+--------------+-----------------------------------------------------------
//   START        | (return)     | null data or consumed: E_POINTER; size > available: E_FAIL
//   START        | READ_ID      | otherwise
//   READ_ID      | END          | remaining == 0
//   READ_ID      | READ_ID      | ID malformed: pending += 1, step one byte
//   READ_ID      | (return)     | ID cut by the end of the data: consumed += pending, E_FAIL
//   READ_ID      | READ_SIZE    | ID read
//   READ_SIZE    | READ_ID      | size malformed: resync
//   READ_SIZE    | (return)     | size cut by the end of the data: consumed += pending, E_FAIL
//   READ_SIZE    | CHILD        | size read; cursor on the child's data
//   CHILD        | (return)     | unknown here, known to the parent: back to the header,
//                |              | consumed += pending, S_OK (no completeness check)
//   CHILD        | READ_ID      | skipped or unknown to both: accept size (OnChildSkipped) if it
//                |              | fits and the next header is plausible, else resync
//   CHILD        | READ_ID      | master: create, parse; accept its consumed count, or resync
//                |              | when the size does not fit, creation or the parse fails
//   CHILD        | READ_ID      | value: store; accept size, or resync when it does not fit or
//                |              | the store fails
//   CHILD        | (return)     | any other classification: E_UNEXPECTED
//   END          | (return)     | incomplete: E_FAIL; else the last read's code (E_FAIL when the
//                |              | last byte could not start an ID, S_OK otherwise); pending bytes
//                |              | at the end are not counted
HRESULT CMasterElement::Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                              std::uint64_t position, std::uint64_t* /*needed*/,
                              std::uint64_t* consumed) {
  if (!data || !consumed) return E_POINTER;
  *consumed = 0;
  if (size > available) return E_FAIL;

  const BYTE* cursor = data;
  std::uint64_t remaining = size;
  std::uint64_t pos = position;
  std::uint64_t pending = 0;
  std::uint64_t total = 0;
  HRESULT last = S_OK;

  while (remaining > 0) {
    const BYTE* header = cursor;
    const std::uint64_t headerRemaining = remaining;
    const std::uint64_t headerPos = pos;
    auto resync = [&] {
      pending += 1;
      cursor = header + 1;
      pos = headerPos + 1;
      remaining = headerRemaining - 1;
    };

    ElementId id = 0;
    std::uint64_t childSize = 0;
    std::uint64_t headerLength = 0;
    last = ReadElementHeader(&id, &childSize, &headerLength, cursor, remaining);
    if (last == ERROR_MORE_DATA) {
      *consumed = total + pending;
      return E_FAIL;
    }
    if (FAILED(last)) {
      resync();
      continue;
    }
    cursor += headerLength;
    pos += headerLength;
    remaining -= headerLength;

    const bool fits = childSize <= remaining;
    auto accept = [&](std::uint64_t n) {
      total += pending + headerLength + n;
      pending = 0;
      cursor += n;
      pos += n;
      remaining -= n;
    };

    int kind = ClassifyChild(id);
    if (kind == ChildUnknown) {
      if (ParentKnowsId(id)) {
        *consumed = total + pending;
        return S_OK;
      }
      kind = ChildSkip;
    }

    switch (kind) {
      case ChildSkip:
        if (fits && NextHeaderPlausible(cursor + childSize, remaining - childSize,
                                        pos + childSize)) {
          OnChildSkipped(id, cursor, childSize, childSize);
          accept(childSize);
        } else {
          resync();
        }
        break;

      case ChildMaster: {
        if (!fits) {
          resync();
          break;
        }
        const ParsedChild parsed = ParseChildElement(id, cursor, remaining, childSize, pos);
        if (!parsed.element) {
          resync();
          break;
        }
        if (FAILED(parsed.recorded)) {
          *consumed = total + pending;
          return parsed.recorded;
        }
        accept(parsed.consumed);
        break;
      }

      case ChildValue:
        // The store sees the remaining bytes, so its readers refuse a value that runs past the
        // parent; the size check also keeps out values a class accepts without reading them.
        if (ParseChildValue(id, cursor, remaining, childSize) == S_OK && fits) {
          accept(childSize);
        } else {
          resync();
        }
        break;

      default:
        *consumed = total + pending;
        return E_UNEXPECTED;
    }
  }

  *consumed = total;
  if (!IsComplete()) return E_FAIL;
  return last;
}

CMasterElement::ParsedChild CMasterElement::ParseChildElement(ElementId id, const BYTE* data,
                                                              std::uint64_t available,
                                                              std::uint64_t size,
                                                              std::uint64_t position) {
  ParsedChild parsed;
  CBaseElement* child = nullptr;
  HRESULT hr = CreateChild(id, size, 0, &child);
  if (FAILED(hr) || !child) {
    delete child;
    return parsed;
  }
  child->SetParent(this);
  std::uint64_t childConsumed = 0;
  hr = child->Parse(data, available, size, position, nullptr, &childConsumed);
  // A child may answer more than its size only through a broken Parse; never step past it.
  if (FAILED(hr) || childConsumed > size) {
    delete child;
    return parsed;
  }
  child->SetDataPosition(position);
  child->SetDataSize(size);
  AddChild(child);
  parsed.element = child;
  parsed.consumed = childConsumed;
  parsed.recorded = OnChildAdded(id, child);
  return parsed;
}

// The leaf loop's walk.
//
// Terms as for the generic loop. Here a rejected element counts its first byte at once:
// "Reject" = consumed += pending + 1, pending = 0, restart one byte after the header's first byte.
//
//   state        | next         | when
//   -------------+--------------+-----------------------------------------------------------
//   START        | (return)     | null data or consumed: E_POINTER; size > available: E_FAIL
//   START        | READ_ID      | otherwise
//   READ_ID      | END          | remaining == 0
//   READ_ID      | READ_ID      | ID malformed: pending += 1, step one byte
//   READ_ID      | (return)     | ID cut by the end of the data: consumed += pending, E_FAIL
//   READ_ID      | READ_SIZE    | ID read
//   READ_SIZE    | READ_ID      | size malformed: pending += 1, restart one byte after the header
//   READ_SIZE    | (return)     | size cut by the end of the data: consumed += pending, E_FAIL
//   READ_SIZE    | STORE        | size read
//   STORE        | READ_ID      | size fits and the store takes it (a value of the class, Void,
//                |              | CRC-32): consumed += pending + header + size, step over the data
//   STORE        | READ_ID      | otherwise (unknown ID, reader failure, size past the end): reject
//   END          | (return)     | S_OK (the caller adds the completeness check where it has one);
//                |              | pending bytes at the end are not counted
HRESULT LeafParseWalk(const BYTE* data, std::uint64_t available, std::uint64_t size,
                      std::uint64_t* consumed, LeafStoreFn store, void* context) {
  if (!data || !consumed) return E_POINTER;
  *consumed = 0;
  if (size > available) return E_FAIL;

  const BYTE* cursor = data;
  std::uint64_t remaining = size;
  std::uint64_t pending = 0;
  std::uint64_t total = 0;

  while (remaining != 0) {
    const BYTE* header = cursor;
    const std::uint64_t headerRemaining = remaining;

    ElementId id = 0;
    std::uint64_t valueSize = 0;
    std::uint64_t headerLength = 0;
    HRESULT hr = ReadElementHeader(&id, &valueSize, &headerLength, cursor, remaining);
    if (hr == ERROR_MORE_DATA) {
      *consumed = total + pending;
      return E_FAIL;
    }
    if (FAILED(hr)) {
      pending += 1;
      cursor = header + 1;
      remaining = headerRemaining - 1;
      continue;
    }

    const BYTE* value = cursor + headerLength;
    const std::uint64_t left = remaining - headerLength;
    // The size check keeps every element, stored or stepped over, inside the data.
    if (valueSize <= left && store(context, id, value, left, valueSize) == S_OK) {
      total += pending + headerLength + valueSize;
      cursor = value + valueSize;
      remaining = left - valueSize;
    } else {
      total += pending + 1;
      cursor = header + 1;
      remaining = headerRemaining - 1;
    }
    pending = 0;
  }

  *consumed = total;
  return S_OK;
}
