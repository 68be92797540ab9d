// The Chapters and Tags element classes on data built in code: the edition played, flattening,
// hidden and disabled atoms, damaged sizes, nesting bounds, and which tags apply to the segment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matroska/chapters.h"
#include "tests/support/ebml_writer.h"

namespace nvtest {
namespace {

// Builds Matroska chapter and tag elements in memory with EbmlWriter, hands the bytes to
// CChapters::Parse or CTags::Parse and compares what they keep. OpenAtom leaves its atom open, so
// the shape of a chapter tree follows from where a test puts its Close calls. Uids boils a parsed
// result down to its uids, which is enough to see what was kept and in what order.
constexpr ElementId kEdition = 0x45B9, kEditionUid = 0x45BC, kEditionHidden = 0x45BD, kEditionDefault = 0x45DB;
constexpr ElementId kAtom = 0xB6, kAtomUid = 0x73C4, kStart = 0x91, kHidden = 0x98, kEnabled = 0x4598;
constexpr ElementId kDisplay = 0x80, kString = 0x85, kLanguage = 0x437C, kIetf = 0x437D;
constexpr ElementId kTag = 0x7373, kTargets = 0x63C0, kTypeValue = 0x68CA, kTrackUid = 0x63C5;
constexpr ElementId kSimple = 0x67C8, kName = 0x45A3, kValue = 0x4487;

// An atom with a display; the caller closes it (so that atoms can nest).
void OpenAtom(EbmlWriter& w, std::uint64_t uid, std::uint64_t startNs, const char* name) {
  w.Open(kAtom).Uint(kAtomUid, uid).Uint(kStart, startNs);
  w.Open(kDisplay).String(kString, name).Close();
}

// Keeps the order of Chapters(), so comparing the list checks the flattening order as well as the
// selection.
std::vector<std::uint64_t> Uids(const CChapters& chapters) {
  std::vector<std::uint64_t> uids;
  for (const ChapterRecord& c : chapters.Chapters()) uids.push_back(c.uid);
  return uids;
}

TEST(Chapters, TheEditionPlayed) {
  struct Row {
    const char* what;
    bool hidden1, default1, default2;
    std::uint64_t edition;
  };
  const Row rows[] = {
      {"no default: the first", false, false, false, 1},
      {"the default one", false, false, true, 2},
      {"the first default", false, true, true, 1},
      {"a hidden first edition gives way", true, false, false, 2},
  };
  for (const Row& row : rows) {
    EbmlWriter w;
    w.Open(kEdition).Uint(kEditionUid, 1).Uint(kEditionHidden, row.hidden1 ? 1 : 0).Uint(kEditionDefault, row.default1);
    OpenAtom(w, 10, 0, "one");
    w.Close().Close();
    // This edition writes no hidden flag. In the last row it must therefore count as visible for
    // edition 2 to be chosen.
    w.Open(kEdition).Uint(kEditionUid, 2).Uint(kEditionDefault, row.default2);
    OpenAtom(w, 20, 0, "two");
    w.Close().Close();
    CChapters chapters;
    ASSERT_EQ(chapters.Parse(w.bytes().data(), w.bytes().size()), S_OK);
    EXPECT_EQ(chapters.EditionUid(), row.edition) << row.what;
    // One chapter, not two: the atom of the edition that is not played must stay out of the list.
    ASSERT_EQ(chapters.Chapters().size(), 1u) << row.what;
  }
}

TEST(Chapters, NestedAtomsFlattenedWithoutHiddenOrDisabled) {
  EbmlWriter w;
  w.Open(kEdition);
  OpenAtom(w, 1, 0, "a");
  // Atom 1 is still open here, so atom 2 becomes its child, and atom 3 in turn a child of atom 2.
  OpenAtom(w, 2, 1000, "a.1");
  OpenAtom(w, 3, 2000, "a.1.1");
  // Closes atoms 3 and 2 only. Atom 1 stays open and takes atom 4 as its second child.
  w.Close().Close();
  OpenAtom(w, 4, 3000, "a.2 hidden");
  // Must come before atom 5 is opened, or the flag would land in that atom instead of atom 4.
  w.Uint(kHidden, 1);
  OpenAtom(w, 5, 3500, "below a hidden one");
  w.Close().Close().Close();
  OpenAtom(w, 6, 4000, "b disabled");
  w.Uint(kEnabled, 0).Close();
  OpenAtom(w, 7, 5000, "c");
  w.Open(kDisplay).String(kString, "ce").String(kLanguage, "fre").String(kIetf, "fr-CA").Close();
  w.Close().Close();
  CChapters chapters;
  ASSERT_EQ(chapters.Parse(w.bytes().data(), w.bytes().size()), S_OK);
  // A parent comes before its children, in file order. Atom 5 carries no hidden flag itself but
  // goes with its hidden parent 4, while atom 6 goes because its enabled flag is 0.
  EXPECT_EQ(Uids(chapters), (std::vector<std::uint64_t>{1, 2, 3, 7}));
  const ChapterRecord& c = chapters.Chapters().back();
  EXPECT_EQ(c.startNs, 5000u);
  ASSERT_EQ(c.displays.size(), 2u);
  EXPECT_EQ(c.displays[0].language, "eng") << "the default language";
  EXPECT_EQ(c.displays[1].text, "ce");
  EXPECT_EQ(c.displays[1].language, "fre");
  EXPECT_EQ(c.displays[1].ietf, "fr-CA");
}

// Markers come in time order; an ordered edition's pieces play in file order, so each start is
// its place on that timeline: the enabled top-level pieces before it (a hidden one plays, a
// disabled one does not), a nested atom at its offset in its parent.
TEST(Chapters, TimeOrderAndTheOrderedTimeline) {
  constexpr ElementId kOrdered = 0x45DD, kEnd = 0x92;
  constexpr std::uint64_t kS = 1000000000;
  for (bool ordered : {false, true}) {
    SCOPED_TRACE(ordered ? "ordered" : "not ordered");
    EbmlWriter w;
    w.Open(kEdition).Uint(kOrdered, ordered ? 1 : 0);
    OpenAtom(w, 1, 20 * kS, "piece at 20 s");
    w.Uint(kEnd, 30 * kS);
    OpenAtom(w, 2, 25 * kS, "inside it");
    w.Close().Close();
    OpenAtom(w, 3, 50 * kS, "hidden piece");
    w.Uint(kEnd, 55 * kS).Uint(kHidden, 1).Close();
    OpenAtom(w, 4, 60 * kS, "disabled piece");
    w.Uint(kEnd, 90 * kS).Uint(kEnabled, 0).Close();
    OpenAtom(w, 5, 0, "piece at 0");
    w.Uint(kEnd, 5 * kS).Close();
    w.Close();
    CChapters chapters;
    ASSERT_EQ(chapters.Parse(w.bytes().data(), w.bytes().size()), S_OK);
    EXPECT_EQ(chapters.Ordered(), ordered);
    std::vector<std::uint64_t> starts;
    for (const ChapterRecord& c : chapters.Chapters()) starts.push_back(c.startNs);
    if (ordered) {
      EXPECT_EQ(Uids(chapters), (std::vector<std::uint64_t>{1, 2, 5}));
      EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 5 * kS, 15 * kS}));
    } else {
      EXPECT_EQ(Uids(chapters), (std::vector<std::uint64_t>{5, 1, 2}));
      EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 20 * kS, 25 * kS}));
    }
  }
}

TEST(Chapters, DamagedAndDeepData) {
  // An atom whose size runs past the data: the atoms before it stay.
  EbmlWriter damaged;
  damaged.Open(kEdition);
  OpenAtom(damaged, 1, 0, "kept");
  damaged.Close();
  // The atom claims 5000 bytes but holds only its uid. Parse still returns S_OK, with uid 1 kept
  // and uid 2 left out.
  damaged.Open(kAtom).Uint(kAtomUid, 2).CloseWithSize(5000);
  damaged.Close();
  CChapters chapters;
  ASSERT_EQ(chapters.Parse(damaged.bytes().data(), damaged.bytes().size()), S_OK);
  EXPECT_EQ(Uids(chapters), std::vector<std::uint64_t>{1});

  // Every cut of the data parses without reading past it (the sanitizer builds check the reads).
  for (std::size_t cut = 0; cut < damaged.bytes().size(); ++cut) {
    CChapters part;
    // A cut may fall inside an id, a size or a value, and cut 0 leaves nothing at all; each one is
    // shortened data and not an error.
    EXPECT_EQ(part.Parse(damaged.bytes().data(), cut), S_OK);
  }

  // Nesting deeper than the bound stops there.
  EbmlWriter deep;
  deep.Open(kEdition);
  // Each atom opens inside the one before it, so uid 1 is outermost and uid 100 lies 100 levels
  // down.
  for (int i = 0; i < 100; ++i) OpenAtom(deep, static_cast<std::uint64_t>(i + 1), 0, "n");
  for (int i = 0; i < 100; ++i) deep.Close();
  deep.Close();
  CChapters nested;
  ASSERT_EQ(nested.Parse(deep.bytes().data(), deep.bytes().size()), S_OK);
  // With one atom per level, the count equals the number of levels accepted. This holds only while
  // kMaxNesting is at most 100; a larger bound needs a deeper tree above.
  EXPECT_EQ(nested.Chapters().size(), static_cast<std::size_t>(kMaxNesting));

  CChapters empty;
  EXPECT_EQ(empty.Parse(nullptr, 0), S_OK);
  // A null pointer is an error only when the size says there is data; with size 0 it is empty
  // input.
  EXPECT_EQ(empty.Parse(nullptr, 4), E_POINTER);
}

TEST(Tags, OnlyTheSegmentLevelValues) {
  EbmlWriter w;
  w.Open(kTag).Open(kTargets).Uint(kTypeValue, 50).Close();
  w.Open(kSimple).String(kName, "Title").String(kValue, "The file").Close();
  w.Open(kSimple).String(kName, "ARTIST").Close();  // no string: not kept
  w.Close();
  // The nonzero track UID ties this tag to one track, so its ARTIST must not reach the segment's
  // values.
  w.Open(kTag).Open(kTargets).Uint(kTypeValue, 30).Uint(kTrackUid, 77).Close();
  w.Open(kSimple).String(kName, "ARTIST").String(kValue, "of a track").Close();
  w.Close();
  w.Open(kTag).Open(kTargets).Uint(kTrackUid, 0).Close();  // UID 0: every track, the segment
  w.Open(kSimple).String(kName, "ARTIST").String(kValue, "everyone").Close();
  w.Close();
  CTags tags;
  ASSERT_EQ(tags.Parse(w.bytes().data(), w.bytes().size()), S_OK);
  ASSERT_NE(tags.Find("TITLE"), nullptr);
  EXPECT_EQ(*tags.Find("TITLE"), "The file") << "names compare without case";
  ASSERT_NE(tags.Find("artist"), nullptr);
  EXPECT_EQ(*tags.Find("artist"), "everyone");
  EXPECT_EQ(tags.Find("COPYRIGHT"), nullptr);
  // Title and the ARTIST from the last tag. The ARTIST without a string and the one for track 77
  // add nothing.
  EXPECT_EQ(tags.Values().size(), 2u);
}

}  // namespace
}  // namespace nvtest
