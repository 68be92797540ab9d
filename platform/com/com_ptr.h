// ComPtr<T>: one counted reference to a COM object, released when the holder lets it go.
//
// T is any class with AddRef and Release (an interface or an object of the filter kit). The
// pointer constructor and Assign add a reference of the holder's own; Attach (and Adopt) take over
// a reference the caller already owns (one a function handed out, a list's); Detach hands the
// reference back without releasing it. Put releases what is held and gives the address to fill
// for functions that return a new reference through T** (GetAllocator, GetDeliveryBuffer, ...);
// PutVoid the same for void** (QueryInterface). Not thread-safe: one holder, one thread at a time,
// as a plain pointer. Header only, so that the Windows build (SDK IUnknown) uses it unchanged.
#pragma once

#include <cstddef>
#include <utility>

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // A reference of the holder's own to p (none for null).
  explicit ComPtr(T* p) noexcept : m_p(p) {
    if (m_p != nullptr) m_p->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.m_p) {}
  ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  // From a holder of a derived class: the reference is converted, not counted again.
  template <class U>
  ComPtr(ComPtr<U>&& other) noexcept : m_p(other.Detach()) {}
  template <class U>
  ComPtr(const ComPtr<U>& other) noexcept : ComPtr(other.Get()) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    Assign(other.m_p);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) Attach(other.Detach());
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  // The holder over a reference the caller owns (no AddRef).
  static ComPtr Adopt(T* p) noexcept {
    ComPtr holder;
    holder.m_p = p;
    return holder;
  }
  // A reference of the holder's own to p; the previous one released (after p's AddRef, so that
  // assigning the object already held is safe).
  void Assign(T* p) noexcept {
    if (p != nullptr) p->AddRef();
    T* old = std::exchange(m_p, p);
    if (old != nullptr) old->Release();
  }
  // Takes over the caller's reference to p; the previous one released.
  void Attach(T* p) noexcept {
    T* old = std::exchange(m_p, p);
    if (old != nullptr) old->Release();
  }
  // Hands the reference to the caller; the holder is null.
  T* Detach() noexcept { return std::exchange(m_p, nullptr); }
  // Releases the reference; the holder is null.
  void Reset() noexcept { Attach(nullptr); }
  // The address a T** out-parameter fills, the previous reference released.
  T** Put() noexcept {
    Reset();
    return &m_p;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

  T* Get() const noexcept { return m_p; }
  T* operator->() const noexcept { return m_p; }
  T& operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  friend bool operator==(const ComPtr& holder, std::nullptr_t) noexcept { return holder.m_p == nullptr; }
  friend bool operator==(const ComPtr& holder, const T* p) noexcept { return holder.m_p == p; }

 private:
  T* m_p = nullptr;
};

// For a reference kept in a plain pointer field that a base class declares (a pin's m_pAllocator):
// ReleaseReference releases it and leaves the field null; ReplaceReference takes a reference to p
// (none for null) into the field and releases the one it held.
template <class T>
void ReleaseReference(T*& field) noexcept {
  ComPtr<T>::Adopt(std::exchange(field, nullptr)).Reset();
}
template <class T>
void ReplaceReference(T*& field, T* p) noexcept {
  ComPtr<T> held = ComPtr<T>::Adopt(field);
  held.Assign(p);
  field = held.Detach();
}
