// ElementList<T>: an ordered list of element pointers that appends at the tail and owns nothing.
//
// Master elements keep their children of one kind here, in file order, beside the child chain that
// owns them. Append reports allocation failure as E_OUTOFMEMORY (no exceptions); the list frees only
// its own array.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/com/hresult.h"

template <class T>
class ElementList {
 public:
  ElementList() = default;
  ~ElementList() { std::free(m_items); }
  ElementList(const ElementList&) = delete;
  ElementList& operator=(const ElementList&) = delete;

  HRESULT Append(T* item) {
    if (m_count == m_capacity) {
      std::uint32_t capacity = m_capacity ? m_capacity * 2 : 4;
      if (capacity < m_capacity) return E_OUTOFMEMORY;
      void* grown = std::realloc(m_items, sizeof(T*) * capacity);
      if (!grown) return E_OUTOFMEMORY;
      m_items = static_cast<T**>(grown);
      m_capacity = capacity;
    }
    m_items[m_count++] = item;
    return S_OK;
  }

  std::uint32_t Count() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  T* operator[](std::uint32_t index) const { return m_items[index]; }
  T* First() const { return m_count ? m_items[0] : nullptr; }
  T* Last() const { return m_count ? m_items[m_count - 1] : nullptr; }
  T* const* begin() const { return m_items; }
  T* const* end() const { return m_items + m_count; }
  // Forgets every entry equal to item, keeping the order of the others; allocates nothing.
  void Remove(const T* item) {
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < m_count; ++i) {
      if (m_items[i] != item) m_items[kept++] = m_items[i];
    }
    m_count = kept;
  }
  // Forgets every entry (the elements themselves belong to their parent's chain).
  void Clear() { m_count = 0; }

 private:
  T** m_items = nullptr;
  std::uint32_t m_count = 0;
  std::uint32_t m_capacity = 0;
};
