// Child tables: the one declarative description of an element class's children.
//
// Every element class keeps one static constexpr array of ChildSpec entries beside its fields:
// the child's ID, what it is (a child element object, an integer, a float, a text or binary
// value, a value accepted and dropped, or an element stepped over), the typed field it fills and
// the field's default. The virtual operations of the class then become lookups:
//
//   class CVideo : public CBaseElement {
//    public:
//     std::uint64_t m_pixelWidth = 0;
//     double m_frameRate = 0.0;
//     static constexpr ChildSpec<CVideo> kChildren[] = {
//         child::Unsigned(MkvId::PixelWidth, &CVideo::m_pixelWidth),
//         child::Float(MkvId::FrameRate, &CVideo::m_frameRate),
//     };
//     CVideo() : CBaseElement(MkvId::Video) { ApplyDefaults(*this, kChildren); }
//     HRESULT Parse(const BYTE* d, std::uint64_t avail, std::uint64_t size, std::uint64_t,
//                   std::uint64_t*, std::uint64_t* consumed) override {
//       return LeafParseLoop(*this, kChildren, d, avail, size, consumed, LeafEnd::CheckComplete);
//     }
//     int ClassifyChild(ElementId id) const override { return ClassifyByTable(kChildren, id); }
//     bool IsComplete() const override { return true; }
//   };
//
// and for a master class:
//
//     static constexpr ChildSpec<CTrackEntry> kChildren[] = {
//         child::Unsigned(MkvId::FlagEnabled, &CTrackEntry::m_flagEnabled, 1),
//         child::Text(MkvId::Language, &CTrackEntry::m_language, "eng"),   // ValueBuffer field
//         child::Text(MkvId::CodecID, &CTrackEntry::m_pCodecId),  // unique_ptr<ValueBuffer> field
//         child::Ignored<CTrackEntry>(MkvId::AttachmentLink),
//         child::Skipped<CTrackEntry>(MkvId::CodecDecodeAll),
//         child::Master<&CTrackEntry::m_pVideo>(MkvId::Video),      // CVideo* field: last one kept
//     };
//     (in CTracks) child::Master<&CTracks::m_entries>(MkvId::TrackEntry),  // ElementList<T>
//
//     HRESULT CreateChild(ElementId id, std::uint64_t, std::uint64_t, CBaseElement** c) override
//         { return CreateByTable(kChildren, id, c); }
//     HRESULT OnChildAdded(ElementId id, CBaseElement* c) override
//         { return RecordByTable(*this, kChildren, id, c); }
//     HRESULT ParseChildValue(ElementId id, const BYTE* d, std::uint64_t a, std::uint64_t s) override
//         { return StoreByTable(*this, kChildren, id, d, a, s); }
//
// Void and CRC-32 need no entry: every lookup treats them as stepped over unless the table lists
// them. An entry's classification follows from its kind (Master: ChildMaster; values: ChildValue;
// Skipped: ChildSkip) and can be changed with .Classified(...) where a class reports an ID
// differently from how it stores it (a block child that the loop steps over, a value that a leaf
// class stores but reports as skipped).
//
// The limits (a child must fit in what is left of its parent) are kept by the loops, not by the
// table functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "ebml/element.h"
#include "ebml/element_list.h"
#include "ebml/ids.h"
#include "ebml/primitives.h"
#include "ebml/value_buffer.h"

enum class ChildKind : std::uint8_t {
  Master,     // a child element object: created, parsed by the loop, recorded
  Unsigned,   // ReadUnsigned into a 64-bit field (signed fields take the same bits)
  Float,      // ReadFloat into a double field
  Text,       // ValueBuffer::Assign into a ValueBuffer field (string, UTF-8 or binary)
  OwnedText,  // as Text, into a ValueBuffer created at the first occurrence
  Ignore,     // a value accepted and not stored
  Skip,       // an element stepped over
};

template <class C>
struct ChildSpec {
  ElementId id = 0;
  ChildKind kind = ChildKind::Skip;
  int classification = ChildSkip;
  std::uint64_t C::*u64 = nullptr;
  std::int64_t C::*i64 = nullptr;
  double C::*f64 = nullptr;
  ValueBuffer C::*text = nullptr;
  std::unique_ptr<ValueBuffer> C::*ownedText = nullptr;
  // Master entries: creates the child object (E_OUTOFMEMORY when allocation fails).
  HRESULT (*create)(CBaseElement** child) = nullptr;
  // Master entries: records the parsed child in its field; null when the class keeps no record.
  HRESULT (*record)(C& self, CBaseElement* child) = nullptr;
  std::uint64_t defaultUnsigned = 0;
  double defaultFloat = 0.0;
  const char* defaultText = nullptr;

  constexpr ChildSpec Classified(int value) const {
    ChildSpec copy = *this;
    copy.classification = value;
    return copy;
  }
};

namespace child_detail {

template <class T>
HRESULT CreateObject(CBaseElement** child) {
  *child = new (std::nothrow) T();
  return *child ? S_OK : E_OUTOFMEMORY;
}

template <auto Field>
struct Recorder;

// T* C::* : the last child of the kind is kept.
template <class C, class T, T* C::*Field>
struct Recorder<Field> {
  using Owner = C;
  using Child = T;
  static HRESULT Record(C& self, CBaseElement* child) {
    self.*Field = static_cast<T*>(child);
    return S_OK;
  }
};

// ElementList<T> C::* : every child of the kind, in file order.
template <class C, class T, ElementList<T> C::*Field>
struct Recorder<Field> {
  using Owner = C;
  using Child = T;
  static HRESULT Record(C& self, CBaseElement* child) {
    return (self.*Field).Append(static_cast<T*>(child));
  }
};

}  // namespace child_detail

// Builders of table entries.
namespace child {

template <class C>
constexpr ChildSpec<C> Unsigned(ElementId id, std::uint64_t C::*field, std::uint64_t def = 0) {
  ChildSpec<C> s;
  s.id = id;
  s.kind = ChildKind::Unsigned;
  s.classification = ChildValue;
  s.u64 = field;
  s.defaultUnsigned = def;
  return s;
}

template <class C>
constexpr ChildSpec<C> Unsigned(ElementId id, std::int64_t C::*field, std::int64_t def = 0) {
  ChildSpec<C> s;
  s.id = id;
  s.kind = ChildKind::Unsigned;
  s.classification = ChildValue;
  s.i64 = field;
  s.defaultUnsigned = static_cast<std::uint64_t>(def);
  return s;
}

template <class C>
constexpr ChildSpec<C> Float(ElementId id, double C::*field, double def = 0.0) {
  ChildSpec<C> s;
  s.id = id;
  s.kind = ChildKind::Float;
  s.classification = ChildValue;
  s.f64 = field;
  s.defaultFloat = def;
  return s;
}

// A ValueBuffer held inside the class; def, when given, is its text at construction.
template <class C>
constexpr ChildSpec<C> Text(ElementId id, ValueBuffer C::*field, const char* def = nullptr) {
  ChildSpec<C> s;
  s.id = id;
  s.kind = ChildKind::Text;
  s.classification = ChildValue;
  s.text = field;
  s.defaultText = def;
  return s;
}

// A ValueBuffer that stays absent (null) until its element is met; a repeated element replaces
// the contents of the same buffer.
template <class C>
constexpr ChildSpec<C> Text(ElementId id, std::unique_ptr<ValueBuffer> C::*field) {
  ChildSpec<C> s;
  s.id = id;
  s.kind = ChildKind::OwnedText;
  s.classification = ChildValue;
  s.ownedText = field;
  return s;
}

template <class C>
constexpr ChildSpec<C> Ignored(ElementId id) {
  ChildSpec<C> s;
  s.id = id;
  s.kind = ChildKind::Ignore;
  s.classification = ChildValue;
  return s;
}

template <class C>
constexpr ChildSpec<C> Skipped(ElementId id) {
  ChildSpec<C> s;
  s.id = id;
  s.kind = ChildKind::Skip;
  s.classification = ChildSkip;
  return s;
}

// A child element object recorded in Field: a T* member keeps the last one, an ElementList<T>
// member appends every one in file order. The object is created with new (std::nothrow) T().
template <auto Field>
constexpr auto Master(ElementId id) {
  using R = child_detail::Recorder<Field>;
  ChildSpec<typename R::Owner> s;
  s.id = id;
  s.kind = ChildKind::Master;
  s.classification = ChildMaster;
  s.create = &child_detail::CreateObject<typename R::Child>;
  s.record = &R::Record;
  return s;
}

// A child element object of class T that the class does not record.
template <class C, class T>
constexpr ChildSpec<C> MasterUnrecorded(ElementId id) {
  ChildSpec<C> s;
  s.id = id;
  s.kind = ChildKind::Master;
  s.classification = ChildMaster;
  s.create = &child_detail::CreateObject<T>;
  return s;
}

}  // namespace child

// True for the IDs that every class steps over (Void, CRC-32).
constexpr bool IsGlobalSkipId(ElementId id) { return id == EbmlId::Void || id == EbmlId::CRC32; }

template <class C, std::size_t N>
constexpr const ChildSpec<C>* FindChildSpec(const ChildSpec<C> (&table)[N], ElementId id) {
  for (const ChildSpec<C>& entry : table) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// ClassifyChild by the table: the entry's classification; Void and CRC-32 ChildSkip; else
// ChildUnknown.
template <class C, std::size_t N>
constexpr int ClassifyByTable(const ChildSpec<C> (&table)[N], ElementId id) {
  if (const ChildSpec<C>* entry = FindChildSpec(table, id)) return entry->classification;
  return IsGlobalSkipId(id) ? ChildSkip : ChildUnknown;
}

// CreateChild by the table: E_POINTER for null out; E_FAIL (*child null) for an ID without a
// Master entry; E_OUTOFMEMORY when allocation fails.
template <class C, std::size_t N>
HRESULT CreateByTable(const ChildSpec<C> (&table)[N], ElementId id, CBaseElement** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  const ChildSpec<C>* entry = FindChildSpec(table, id);
  if (!entry || entry->kind != ChildKind::Master || !entry->create) return E_FAIL;
  return entry->create(child);
}

// OnChildAdded by the table: records the child in the entry's field. A null child, or an ID the
// class does not record, is ignored (S_OK).
template <class C, std::size_t N>
HRESULT RecordByTable(C& self, const ChildSpec<C> (&table)[N], ElementId id,
                      CBaseElement* child) {
  if (!child) return S_OK;
  const ChildSpec<C>* entry = FindChildSpec(table, id);
  if (!entry || entry->kind != ChildKind::Master || !entry->record) return S_OK;
  return entry->record(self, child);
}

// OnChildAdded by the table for a class that lists only complete children. A child that ends
// early, at an ID its parent knows, returns without its completeness test; such a child stays in
// the chain but is not recorded.
template <class C, std::size_t N>
HRESULT RecordCompleteByTable(C& self, const ChildSpec<C> (&table)[N], ElementId id,
                              CBaseElement* child) {
  if (child && !child->IsComplete()) return S_OK;
  return RecordByTable(self, table, id, child);
}

// Stores one value by its entry. E_UNEXPECTED for entries that hold no value.
template <class C>
HRESULT StoreValue(C& self, const ChildSpec<C>& entry, const BYTE* data, std::uint64_t available,
                   std::uint64_t size) {
  switch (entry.kind) {
    case ChildKind::Unsigned: {
      std::uint64_t value = 0;
      HRESULT hr = ReadUnsigned(&value, data, available, size);
      if (hr != S_OK) return hr;
      if (entry.u64) self.*entry.u64 = value;
      if (entry.i64) self.*entry.i64 = static_cast<std::int64_t>(value);
      return S_OK;
    }
    case ChildKind::Float:
      return ReadFloat(&(self.*entry.f64), data, available, size);
    case ChildKind::Text:
      return (self.*entry.text).Assign(data, available, size);
    case ChildKind::OwnedText: {
      std::unique_ptr<ValueBuffer>& buffer = self.*entry.ownedText;
      if (!buffer) {
        if (!data) return E_POINTER;
        buffer.reset(new (std::nothrow) ValueBuffer());
        if (!buffer) return E_OUTOFMEMORY;
      }
      return buffer->Assign(data, available, size);
    }
    case ChildKind::Ignore:
      return S_OK;
    case ChildKind::Master:
    case ChildKind::Skip:
      break;
  }
  return E_UNEXPECTED;
}

// ParseChildValue by the table: E_UNEXPECTED for an ID the class does not store.
template <class C, std::size_t N>
HRESULT StoreByTable(C& self, const ChildSpec<C> (&table)[N], ElementId id, const BYTE* data,
                     std::uint64_t available, std::uint64_t size) {
  const ChildSpec<C>* entry = FindChildSpec(table, id);
  if (!entry) return E_UNEXPECTED;
  return StoreValue(self, *entry, data, available, size);
}

// Sets every numeric field to its default and every ValueBuffer field with a default text to that
// text (left empty if the copy cannot be allocated). Called by constructors.
template <class C, std::size_t N>
void ApplyDefaults(C& self, const ChildSpec<C> (&table)[N]) {
  for (const ChildSpec<C>& entry : table) {
    if (entry.u64) self.*entry.u64 = entry.defaultUnsigned;
    if (entry.i64) self.*entry.i64 = static_cast<std::int64_t>(entry.defaultUnsigned);
    if (entry.f64) self.*entry.f64 = entry.defaultFloat;
    if (entry.text && entry.defaultText) self.*entry.text = ValueBuffer(entry.defaultText);
  }
}

// How a leaf loop ends: with the IsComplete check (E_FAIL when incomplete) or without it.
enum class LeafEnd { CheckComplete, NoCheck };

// The store step of the leaf loop: S_OK when the element at data (its declared size fits in
// available) has been taken, any other code when it is damage.
using LeafStoreFn = HRESULT (*)(void* context, ElementId id, const BYTE* data,
                                std::uint64_t available, std::uint64_t size);

// The leaf loop's walk (state table in element.cpp). Returns S_OK after the walk, E_POINTER,
// or E_FAIL for size above available or a header cut by the end of the data.
HRESULT LeafParseWalk(const BYTE* data, std::uint64_t available, std::uint64_t size,
                      std::uint64_t* consumed, LeafStoreFn store, void* context);

// The leaf loop of every class derived directly from CBaseElement: walks the data, stores the
// values of the table's entries, steps over Void, CRC-32 and Skipped entries, and treats every
// other ID as damage, advancing one byte at a time through it.
template <class C, std::size_t N>
HRESULT LeafParseLoop(C& self, const ChildSpec<C> (&table)[N], const BYTE* data,
                      std::uint64_t available, std::uint64_t size, std::uint64_t* consumed,
                      LeafEnd end) {
  struct Context {
    C* self;
    const ChildSpec<C>* table;
  } context{&self, table};
  LeafStoreFn store = [](void* raw, ElementId id, const BYTE* d, std::uint64_t a,
                         std::uint64_t s) -> HRESULT {
    Context* ctx = static_cast<Context*>(raw);
    const ChildSpec<C>* entry = nullptr;
    for (std::size_t i = 0; i < N; ++i) {
      if (ctx->table[i].id == id) {
        entry = &ctx->table[i];
        break;
      }
    }
    if (!entry) return IsGlobalSkipId(id) ? S_OK : E_FAIL;
    if (entry->kind == ChildKind::Skip) return S_OK;
    if (entry->kind == ChildKind::Master) return E_FAIL;
    return StoreValue(*ctx->self, *entry, d, a, s);
  };
  HRESULT hr = LeafParseWalk(data, available, size, consumed, store, &context);
  if (hr != S_OK) return hr;
  if (end == LeafEnd::CheckComplete && !self.IsComplete()) return E_FAIL;
  return S_OK;
}
