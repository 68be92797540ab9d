/*
 * Parses the data of a Chapters or a Tags element, held in memory, into plain records. Both
 * classes build on ForEachChild, which checks that a child fits before it hands the bytes to a
 * visitor. The same bytes are walked more than once because children may come in any order: what
 * decides about an element is read first, its content in a later pass. CChapters picks an edition
 * and flattens its atoms through ParseAtom; CTags settles a Tag's targets before it collects
 * values.
 */
#include "matroska/chapters.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ebml/element_cursor.h"
#include "ebml/primitives.h"

namespace {

// Element IDs of the two elements' children, as the EBML reader gives them (marker bits kept).
constexpr ElementId kEditionEntry = 0x45B9;
constexpr ElementId kEditionUid = 0x45BC;
constexpr ElementId kEditionFlagHidden = 0x45BD;
constexpr ElementId kEditionFlagDefault = 0x45DB;
constexpr ElementId kEditionFlagOrdered = 0x45DD;
constexpr ElementId kChapterTimeEnd = 0x92;
constexpr ElementId kChapterAtom = 0xB6;
constexpr ElementId kChapterUid = 0x73C4;
constexpr ElementId kChapterTimeStart = 0x91;
constexpr ElementId kChapterFlagHidden = 0x98;
constexpr ElementId kChapterFlagEnabled = 0x4598;
constexpr ElementId kChapterDisplay = 0x80;
constexpr ElementId kChapString = 0x85;
constexpr ElementId kChapLanguage = 0x437C;
constexpr ElementId kChapLanguageIetf = 0x437D;
constexpr ElementId kTag = 0x7373;
constexpr ElementId kTargets = 0x63C0;
constexpr ElementId kTagTrackUid = 0x63C5;
constexpr ElementId kTagEditionUid = 0x63C9;
constexpr ElementId kTagChapterUid = 0x63C4;
constexpr ElementId kTagAttachmentUid = 0x63C6;
constexpr ElementId kSimpleTag = 0x67C8;
constexpr ElementId kTagName = 0x45A3;
constexpr ElementId kTagString = 0x4487;

// Calls visit(id, data, size) for each child in data; stops at the first child that cannot be read
// or runs past the data.
template <class Visit>
void ForEachChild(const BYTE* data, std::uint64_t size, Visit&& visit) {
  ElementCursor cursor(data, size);
  while (!cursor.AtEnd()) {
    ElementHeader child;
    if (cursor.ReadHeader(&child) != S_OK || !cursor.Fits(child)) return;
    visit(child.id, cursor.DataOf(child), child.size);
    cursor.StepOver(child);
  }
}

// The fallback stands in for a value that is present but cannot be read; for an absent element
// this is not called and the caller's initial value holds.
std::uint64_t Unsigned(const BYTE* data, std::uint64_t size, std::uint64_t fallback) {
  std::uint64_t value = fallback;
  if (ReadUnsigned(&value, data, size, size) != S_OK) return fallback;
  return value;
}

// A text value without its trailing zeros.
std::string Text(const BYTE* data, std::uint64_t size) {
  while (size > 0 && data[size - 1] == 0) --size;
  // Zeros inside the text stay: the bytes a, 0, b, 0, 0 become the three bytes a, 0, b.
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

bool SameNameNoCase(const std::string& a, const char* b) {
  const std::size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

HRESULT CChapters::Parse(const BYTE* data, std::uint64_t size) {
  if (data == nullptr && size != 0) return E_POINTER;
  m_chapters.clear();
  m_editionUid = 0;
  m_ordered = false;
  m_timeline = 0;
  // The edition played: the first default one, else the first one (hidden editions only when
  // nothing else is there).
  const BYTE* chosen = nullptr;
  std::uint64_t chosenSize = 0;
  int chosenRank = 0;  // 3 default, 2 first visible, 1 first hidden
  ForEachChild(data, size, [&](ElementId id, const BYTE* edition, std::uint64_t editionSize) {
    if (id != kEditionEntry) return;
    bool isDefault = false, hidden = false;
    ForEachChild(edition, editionSize, [&](ElementId child, const BYTE* value, std::uint64_t valueSize) {
      if (child == kEditionFlagDefault) isDefault = Unsigned(value, valueSize, 0) != 0;
      if (child == kEditionFlagHidden) hidden = Unsigned(value, valueSize, 0) != 0;
    });
    const int rank = isDefault ? 3 : hidden ? 1 : 2;
    // Strictly greater, so the first edition of a rank wins: ranks 1, 2, 2 choose the second
    // edition. An edition flagged both default and hidden ranks 3.
    if (rank > chosenRank) {
      chosen = edition;
      chosenSize = editionSize;
      chosenRank = rank;
    }
  });
  if (chosen == nullptr) return S_OK;
  ForEachChild(chosen, chosenSize, [&](ElementId id, const BYTE* value, std::uint64_t valueSize) {
    if (id == kEditionUid) m_editionUid = Unsigned(value, valueSize, 0);
    if (id == kEditionFlagOrdered) m_ordered = Unsigned(value, valueSize, 0) != 0;
  });
  // A pass of its own, since ParseAtom needs m_ordered and the flag may follow the atoms in the
  // file. The atoms are taken in file order, which the timeline sum relies on, and sorted
  // afterwards.
  ForEachChild(chosen, chosenSize, [&](ElementId id, const BYTE* value, std::uint64_t valueSize) {
    if (id == kChapterAtom) ParseAtom(value, valueSize, 1, 0);
  });
  // Markers in time order, whatever order the file lists them in (the same start: file order).
  std::stable_sort(m_chapters.begin(), m_chapters.end(),
                   [](const ChapterRecord& a, const ChapterRecord& b) { return a.startNs < b.startNs; });
  return S_OK;
}

void CChapters::ParseAtom(const BYTE* data, std::uint64_t size, int depth, std::uint64_t parentShift) {
  if (depth > kMaxNesting) return;
  ChapterRecord record;
  bool hidden = false, enabled = true;
  std::uint64_t endNs = 0;
  // Reads the atom's own fields first. Nested atoms wait for the pass at the end, because their
  // shift and whether they are kept depend on fields that may come after them.
  ForEachChild(data, size, [&](ElementId id, const BYTE* value, std::uint64_t valueSize) {
    switch (id) {
      case kChapterUid: record.uid = Unsigned(value, valueSize, 0); break;
      case kChapterTimeStart: record.startNs = Unsigned(value, valueSize, 0); break;
      case kChapterTimeEnd: endNs = Unsigned(value, valueSize, 0); break;
      case kChapterFlagHidden: hidden = Unsigned(value, valueSize, 0) != 0; break;
      case kChapterFlagEnabled: enabled = Unsigned(value, valueSize, 1) != 0; break;
      case kChapterDisplay: {
        ChapterDisplay display;
        display.language = "eng";
        ForEachChild(value, valueSize, [&](ElementId child, const BYTE* text, std::uint64_t textSize) {
          if (child == kChapString) display.text = Text(text, textSize);
          if (child == kChapLanguage) display.language = Text(text, textSize);
          if (child == kChapLanguageIetf) display.ietf = Text(text, textSize);
        });
        record.displays.push_back(std::move(display));
        break;
      }
      default: break;
    }
  });
  // A disabled atom leaves before the timeline moves and so takes no time; a hidden one leaves
  // after it and does. Both take their nested atoms with them.
  if (!enabled) return;
  std::uint64_t shift = parentShift;
  // With pieces from 10 s to 15 s and from 40 s to 42 s, the first starts at 0 and m_timeline
  // becomes 5 s; the second gets the shift 5 - 40 and starts at 5 s, and an atom nested in it at
  // 41 s lands at 6 s. A negative shift wraps, and the later unsigned addition wraps back to the
  // right start.
  if (m_ordered && depth == 1) {
    // This piece plays after the ones before it: its file times move to the timeline's end.
    shift = m_timeline - record.startNs;
    if (endNs > record.startNs) m_timeline += endNs - record.startNs;
  }
  if (hidden) return;
  if (m_ordered) record.startNs += shift;
  m_chapters.push_back(std::move(record));
  ForEachChild(data, size, [&](ElementId id, const BYTE* value, std::uint64_t valueSize) {
    if (id == kChapterAtom) ParseAtom(value, valueSize, depth + 1, shift);
  });
}

// Nothing is cleared, so several Tags elements can be parsed one after another into the same
// object.
HRESULT CTags::Parse(const BYTE* data, std::uint64_t size) {
  if (data == nullptr && size != 0) return E_POINTER;
  ForEachChild(data, size, [&](ElementId id, const BYTE* tag, std::uint64_t tagSize) {
    if (id != kTag) return;
    bool segmentLevel = true;
    ForEachChild(tag, tagSize, [&](ElementId child, const BYTE* value, std::uint64_t valueSize) {
      if (child != kTargets) return;
      ForEachChild(value, valueSize, [&](ElementId target, const BYTE* uid, std::uint64_t uidSize) {
        // A UID of 0 names no particular target, so the tag stays segment-level; a UID that cannot
        // be read counts as 0 too.
        if ((target == kTagTrackUid || target == kTagEditionUid || target == kTagChapterUid ||
             target == kTagAttachmentUid) &&
            Unsigned(uid, uidSize, 0) != 0) {
          segmentLevel = false;
        }
      });
    });
    if (!segmentLevel) return;
    ForEachChild(tag, tagSize, [&](ElementId child, const BYTE* simple, std::uint64_t simpleSize) {
      if (child != kSimpleTag) return;
      TagValue tagValue;
      bool hasString = false;
      ForEachChild(simple, simpleSize, [&](ElementId field, const BYTE* text, std::uint64_t textSize) {
        if (field == kTagName) tagValue.name = Text(text, textSize);
        if (field == kTagString) {
          tagValue.value = Text(text, textSize);
          hasString = true;
        }
      });
      // hasString tells an empty TagString, which is kept, from a missing one, which drops the
      // tag.
      if (!tagValue.name.empty() && hasString) m_values.push_back(std::move(tagValue));
    });
  });
  return S_OK;
}

// The pointer leads into m_values, so a later Parse that appends may invalidate it. name must not
// be null.
const std::string* CTags::Find(const char* name) const {
  for (const TagValue& value : m_values) {
    if (SameNameNoCase(value.name, name)) return &value.value;
  }
  return nullptr;
}
