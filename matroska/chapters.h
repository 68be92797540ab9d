// CChapters and CTags: the Chapters element (ID 0x1043A770) and the Tags element (0x1254C367),
// parsed in place from their data into plain records.
//
// The Segment steps over both during the open; the filter reads them afterwards, when a player
// first asks (filter/metadata.h). Parsing never reads past the data it is given; nesting deeper
// than kMaxNesting levels is not followed; a damaged child ends the walk of its parent with what
// was read before it.
//
// Chapters: the edition played is the first one flagged default (EditionFlagDefault), else the
// first edition; its ChapterAtoms, nested atoms included, are flattened and sorted by their
// start, without the hidden and disabled atoms and everything below them. Each keeps its start
// (ns, unscaled) and every ChapterDisplay with its languages (ChapLanguage, default "eng", and the
// IETF tag). In an ordered edition (EditionFlagOrdered) the chapters are the pieces of a timeline
// played in their file order: each start is then its place on that timeline (the lengths,
// ChapterTimeEnd less ChapterTimeStart, of the enabled top-level atoms before it, hidden ones
// included; a nested atom keeps its offset in its parent), counted from 0 rather than on the
// file's clock.
//
// Tags: the SimpleTags (top level of each Tag; nested SimpleTags are not kept) of the Tag elements
// that apply to the whole segment: Targets without a track, edition, chapter or attachment UID.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

inline constexpr int kMaxNesting = 16;

struct ChapterDisplay {
  std::string text;      // UTF-8
  std::string language;  // ISO 639-2 ("eng" when absent)
  std::string ietf;      // the IETF tag, empty when absent
};

struct ChapterRecord {
  std::uint64_t uid = 0;
  std::uint64_t startNs = 0;
  std::vector<ChapterDisplay> displays;
};

class CChapters {
 public:
  // The Chapters element's data. S_OK (also when nothing usable was found); E_POINTER for null
  // data with a size.
  HRESULT Parse(const BYTE* data, std::uint64_t size);

  std::uint64_t EditionUid() const { return m_editionUid; }
  const std::vector<ChapterRecord>& Chapters() const { return m_chapters; }
  // The edition is ordered: the starts are places on its timeline, from 0.
  bool Ordered() const { return m_ordered; }

 private:
  // parentShift: what the ordered timeline adds to a start below a top-level atom (ns, wrapping).
  void ParseAtom(const BYTE* data, std::uint64_t size, int depth, std::uint64_t parentShift);

  std::uint64_t m_editionUid = 0;
  bool m_ordered = false;
  std::uint64_t m_timeline = 0;  // the ordered timeline's length so far (ns)
  std::vector<ChapterRecord> m_chapters;
};

struct TagValue {
  std::string name;   // as stored (TagName)
  std::string value;  // TagString, UTF-8
};

class CTags {
 public:
  // The Tags element's data; the segment-level values are appended. S_OK; E_POINTER as above.
  HRESULT Parse(const BYTE* data, std::uint64_t size);

  // The first segment-level value named name (ASCII case ignored), or null.
  const std::string* Find(const char* name) const;
  const std::vector<TagValue>& Values() const { return m_values; }

 private:
  std::vector<TagValue> m_values;
};
