// CGenericList<T>: an ordered, doubly linked list of T pointers that owns nothing (removing an
// entry or destroying the list never deletes an object). Positions (POSITION) name entries: they
// stay valid until their entry is removed, and null means "none" (before the head, past the tail).
//
// Nodes of removed entries are kept in a small cache and reused, so a list whose length stays
// bounded stops allocating. Adding returns null when a node cannot be allocated, and the list is
// unchanged. Not thread-safe: the owner of the list provides the lock.
#pragma once

#include <new>

#include "platform/com/types.h"

struct __POSITION {
  int unused;
};
using POSITION = __POSITION*;

template <class T>
class CGenericList {
 public:
  // pName names the list for diagnostics; iCacheSize is the number of free nodes kept.
  explicit CGenericList(const char* pName = nullptr, int iCacheSize = 10) : m_pName(pName), m_iCacheSize(iCacheSize) {}
  ~CGenericList() {
    RemoveAll();
    while (m_pCache != nullptr) {
      Node* next = m_pCache->pNext;
      delete m_pCache;
      m_pCache = next;
    }
  }
  CGenericList(const CGenericList&) = delete;
  CGenericList& operator=(const CGenericList&) = delete;

  int GetCount() const { return m_iCount; }
  BOOL IsEmpty() const { return m_iCount == 0; }
  const char* Name() const { return m_pName; }

  POSITION GetHeadPosition() const { return ToPosition(m_pHead); }
  POSITION GetTailPosition() const { return ToPosition(m_pTail); }
  // The position after / before p (null at the end or for a null p).
  POSITION Next(POSITION p) const { return p == nullptr ? nullptr : ToPosition(ToNode(p)->pNext); }
  POSITION Prev(POSITION p) const { return p == nullptr ? nullptr : ToPosition(ToNode(p)->pPrev); }

  // The object at p (null for a null p).
  T* Get(POSITION p) const { return p == nullptr ? nullptr : ToNode(p)->pObject; }
  // The object at rp, and rp moves to the next (previous) entry; null for a null rp.
  T* GetNext(POSITION& rp) const {
    if (rp == nullptr) return nullptr;
    Node* node = ToNode(rp);
    rp = ToPosition(node->pNext);
    return node->pObject;
  }
  T* GetPrev(POSITION& rp) const {
    if (rp == nullptr) return nullptr;
    Node* node = ToNode(rp);
    rp = ToPosition(node->pPrev);
    return node->pObject;
  }
  T* GetHead() const { return m_pHead == nullptr ? nullptr : m_pHead->pObject; }
  T* GetTail() const { return m_pTail == nullptr ? nullptr : m_pTail->pObject; }

  // The position of the first entry holding pObject, or null.
  POSITION Find(const T* pObject) const {
    for (Node* node = m_pHead; node != nullptr; node = node->pNext) {
      if (node->pObject == pObject) return ToPosition(node);
    }
    return nullptr;
  }

  // Each returns the new entry's position, or null when no node could be allocated.
  POSITION AddTail(T* pObject) { return Insert(m_pTail, nullptr, pObject); }
  POSITION AddHead(T* pObject) { return Insert(nullptr, m_pHead, pObject); }
  // After / before p; a null p means after the tail / before the head.
  POSITION AddAfter(POSITION p, T* pObject) {
    if (p == nullptr) return AddTail(pObject);
    Node* node = ToNode(p);
    return Insert(node, node->pNext, pObject);
  }
  POSITION AddBefore(POSITION p, T* pObject) {
    if (p == nullptr) return AddHead(pObject);
    Node* node = ToNode(p);
    return Insert(node->pPrev, node, pObject);
  }

  // Remove an entry and return its object (null for a null position or an empty list).
  T* Remove(POSITION p) {
    if (p == nullptr) return nullptr;
    Node* node = ToNode(p);
    (node->pPrev != nullptr ? node->pPrev->pNext : m_pHead) = node->pNext;
    (node->pNext != nullptr ? node->pNext->pPrev : m_pTail) = node->pPrev;
    T* object = node->pObject;
    --m_iCount;
    FreeNode(node);
    return object;
  }
  T* RemoveHead() { return Remove(GetHeadPosition()); }
  T* RemoveTail() { return Remove(GetTailPosition()); }
  // Removes every entry; the objects are not touched.
  void RemoveAll() {
    while (m_pHead != nullptr) Remove(GetHeadPosition());
  }

 private:
  struct Node {
    Node* pPrev;
    Node* pNext;
    T* pObject;
  };

  static POSITION ToPosition(Node* node) { return reinterpret_cast<POSITION>(node); }
  static Node* ToNode(POSITION p) { return reinterpret_cast<Node*>(p); }

  POSITION Insert(Node* prev, Node* next, T* pObject) {
    Node* node = m_pCache;
    if (node != nullptr) {
      m_pCache = node->pNext;
      --m_iCached;
    } else {
      node = new (std::nothrow) Node;
      if (node == nullptr) return nullptr;
    }
    node->pPrev = prev;
    node->pNext = next;
    node->pObject = pObject;
    (prev != nullptr ? prev->pNext : m_pHead) = node;
    (next != nullptr ? next->pPrev : m_pTail) = node;
    ++m_iCount;
    return ToPosition(node);
  }

  void FreeNode(Node* node) {
    if (m_iCached < m_iCacheSize) {
      node->pNext = m_pCache;
      m_pCache = node;
      ++m_iCached;
    } else {
      delete node;
    }
  }

  const char* m_pName;
  const int m_iCacheSize;
  Node* m_pHead = nullptr;
  Node* m_pTail = nullptr;
  Node* m_pCache = nullptr;
  int m_iCount = 0;
  int m_iCached = 0;
};
