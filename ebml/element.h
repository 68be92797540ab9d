// The element framework: CBaseElement, the root of every element class, and CMasterElement, the
// container that owns its children and runs the generic child loop.
//
// Ownership: a master element owns its child chain and destroys every element in it (each through
// its virtual destructor); the whole tree is destroyed from the root. The chain holds the newest
// child first (AddChild pushes at the head), so walking it visits children in the reverse of file
// order; typed lists (ElementList) kept by the classes refer to chain members in file order and own
// nothing.
//
// Elements carry no locks: a tree is built on the thread that opens the file and only read after.
//
// Element classes describe their children in one static constexpr table of ChildSpec entries
// (ebml/child_table.h, included below) and implement the virtual operations as lookups in it.
#pragma once

#include <cstdint>

#include "ebml/primitives.h"
#include "platform/com/hresult.h"

// Classification of a child ID by ClassifyChild.
enum ChildClass : int {
  ChildSkip = -1,    // a known element that is stepped over (Void and CRC-32 everywhere)
  ChildUnknown = 0,  // not a child of this element
  ChildMaster = 1,   // created with CreateChild and parsed as an element object
  ChildValue = 2,    // a leaf value handed to ParseChildValue
};

class CMasterElement;

class CBaseElement {
 public:
  explicit CBaseElement(ElementId id) : m_id(id) {}
  virtual ~CBaseElement() = default;

  CBaseElement(const CBaseElement&) = delete;
  CBaseElement& operator=(const CBaseElement&) = delete;

  // Parses the element's data. data is the first byte of the data (after ID and size); at most
  // available bytes may be read; size is the declared data size; position is the file position of
  // data. needed may be null and is used only by the engine's two children (the EBML header stores
  // its data size there, the Segment the window it needs). *consumed is set to the number of bytes
  // of the window the element accounted for.
  // Returns S_OK, ERROR_MORE_DATA (only elements parsed window by window) or a failure.
  virtual HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                        std::uint64_t position, std::uint64_t* needed,
                        std::uint64_t* consumed) = 0;
  // ChildSkip, ChildUnknown, ChildMaster or ChildValue for a child ID.
  virtual int ClassifyChild(ElementId id) const = 0;
  // Nonzero when the element holds what it needs.
  virtual bool IsComplete() const = 0;

  ElementId Id() const { return m_id; }
  std::uint64_t DataPosition() const { return m_dataPosition; }
  std::uint64_t DataSize() const { return m_dataSize; }
  CMasterElement* Parent() const { return m_parent; }
  CBaseElement* NextSibling() const { return m_nextSibling; }

  void SetDataPosition(std::uint64_t position) { m_dataPosition = position; }
  void SetDataSize(std::uint64_t size) { m_dataSize = size; }
  // Ignored for null.
  void SetParent(CMasterElement* parent);

  // True when the parent's ClassifyChild gives anything but ChildUnknown for id (ChildSkip counts
  // as known). False for an element without a parent.
  bool ParentKnowsId(ElementId id) const;

  // The test made before stepping over an element, applied to the bytes that follow it: plausible
  // when nothing follows; not plausible when no ID can be read there; plausible when the ID is
  // followed by an unreadable size; otherwise plausible when the size fits in what follows the ID
  // and the size.
  static bool NextHeaderPlausible(const BYTE* data, std::uint64_t available,
                                  std::uint64_t position);

 protected:
  ElementId m_id;
  std::uint64_t m_dataPosition = 0;
  std::uint64_t m_dataSize = 0;
  CBaseElement* m_nextSibling = nullptr;
  CMasterElement* m_parent = nullptr;

  friend class CMasterElement;
};

class CMasterElement : public CBaseElement {
 public:
  explicit CMasterElement(ElementId id) : CBaseElement(id) {}
  // Destroys every element of the child chain.
  ~CMasterElement() override;

  // The generic child loop (see the state table in element.cpp). Needs the whole data in the window
  // (size not above available); ignores needed and passes null to its children.
  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;

  // Creates the element object for a child classified ChildMaster. reserved is always 0.
  // S_OK with *child set; E_FAIL (and *child null) for an ID the class does not create;
  // E_OUTOFMEMORY when allocation fails.
  virtual HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                              CBaseElement** child) = 0;
  // Called after a child has been parsed and added to the chain; records it in a typed list or
  // pointer. A null child is ignored. A failure (allocation of a list entry) ends the parse with it.
  virtual HRESULT OnChildAdded(ElementId id, CBaseElement* child) = 0;
  // Stores a child classified ChildValue: data is the value's first byte, available what may be
  // read there, size the declared size. S_OK on success; E_UNEXPECTED for an ID the class does not
  // store; any nonzero result makes the loop resynchronise.
  virtual HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                                  std::uint64_t size) = 0;
  // Called for a child the loop steps over (classified ChildSkip, or unknown to this element and
  // its parent) once it is accepted: data is the child's first data byte, available what may be
  // read there (possibly less than size), size its declared size. Nothing by default; a class
  // may note what the child's first bytes say without keeping it.
  virtual void OnChildSkipped(ElementId /*id*/, const BYTE* /*data*/, std::uint64_t /*available*/,
                              std::uint64_t /*size*/) {}

  // Pushes child at the head of the chain; the chain then owns it. E_POINTER for null.
  HRESULT AddChild(CBaseElement* child);

  CBaseElement* FirstChild() const { return m_firstChild; }

 protected:
  // The master step shared by the child loops (the generic one and the Segment's window scan).
  struct ParsedChild {
    CBaseElement* element = nullptr;  // null: creation or the parse failed, nothing was kept
    std::uint64_t consumed = 0;       // the child's consumed count
    HRESULT recorded = S_OK;          // what OnChildAdded answered
  };
  // Creates the child for id and parses its size bytes at data (available may be read; position
  // is the file position of data). A child that cannot be created, whose parse fails or that
  // answers more than its size is deleted: the caller resynchronises. Otherwise the child gets
  // this element as its parent, its data position and size, joins the chain and is recorded with
  // OnChildAdded; a failure there ends the caller's parse with that code.
  ParsedChild ParseChildElement(ElementId id, const BYTE* data, std::uint64_t available,
                                std::uint64_t size, std::uint64_t position);

  CBaseElement* m_firstChild = nullptr;
};

#include "ebml/child_table.h"
