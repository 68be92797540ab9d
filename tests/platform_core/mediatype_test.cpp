// CMediaType: ownership of the format block and pUnk, copies, comparison and partial matching;
// the bare AM_MEDIA_TYPE helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fakes.h"
#include "platform/dshow/mtype.h"

namespace {

using nvcore::kMajor;
using nvcore::kSubtypeA;
using nvcore::kSubtypeB;
using nvcore::MakeType;
using nvcore::TestOwned;

// Checks how CMediaType and the bare AM_MEDIA_TYPE helpers manage the two things a media type
// owns: its format block and the reference in pUnk. Ownership is observed from outside, by
// comparing block addresses and by reading the reference count of a stack object that never
// deletes itself. That count starts at 1 for the test, so each media type holding the object adds
// one, and it must be back at 1 when the test ends. Other tests cover defaults, equality and
// partial matching, the last two through tables of rows.
class CountedUnknown : public TestOwned<IUnknown> {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
};

std::string FormatOf(const CMediaType& mt) {
  // The explicit length keeps zero bytes inside the block, which the buffer tests compare.
  return std::string(reinterpret_cast<const char*>(mt.Format()), mt.FormatLength());
}

TEST(MediaType, StartsEmptyWithFixedSizeSamples) {
  CMediaType mt;
  EXPECT_FALSE(mt.IsValid());
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 1u);
  EXPECT_EQ(mt.Format(), nullptr);
  EXPECT_TRUE(mt.IsPartiallySpecified());
  mt.SetSampleSize(0);
  EXPECT_FALSE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 0u);
}

TEST(MediaType, CopiesOwnTheirFormatAndReference) {
  CountedUnknown unk;
  CMediaType original = MakeType(kMajor, kSubtypeA, "format-bytes");
  original.pUnk = &unk;
  unk.AddRef();  // the reference original now owns

  CMediaType copy(original);
  // One reference each for the test, original and copy.
  EXPECT_EQ(unk.Refs(), 3);
  EXPECT_NE(copy.Format(), original.Format());
  EXPECT_EQ(FormatOf(copy), "format-bytes");
  EXPECT_TRUE(copy == original);

  // Changing the copy leaves the original alone.
  copy.Format()[0] = 'F';
  EXPECT_EQ(FormatOf(original), "format-bytes");
  EXPECT_TRUE(copy != original);

  // Assignment replaces the format and keeps the reference balanced, self-assignment included.
  CMediaType other = MakeType(kMajor, kSubtypeB, "xy");
  other = original;
  EXPECT_EQ(FormatOf(other), "format-bytes");
  // The fourth reference belongs to other, whose former "xy" block had no pUnk to release.
  EXPECT_EQ(unk.Refs(), 4);
  CMediaType& alias = other;
  // Source and target are the same object here, so an assignment that freed its old block before
  // copying would lose the bytes and could drop the reference.
  other = alias;
  EXPECT_EQ(unk.Refs(), 4);
  EXPECT_EQ(FormatOf(other), "format-bytes");

  copy.InitMediaType();
  other.InitMediaType();
  // copy and other each gave one reference back, 4 to 2, leaving those of the test and original.
  EXPECT_EQ(unk.Refs(), 2);
  EXPECT_EQ(copy.Format(), nullptr);
  original.InitMediaType();
  EXPECT_EQ(unk.Refs(), 1);
}

TEST(MediaType, FormatBufferOperations) {
  CMediaType mt = MakeType(kMajor, kSubtypeA, "abcd");
  // Growing keeps the bytes and zero-fills the rest; shrinking keeps the head.
  ASSERT_NE(mt.ReallocFormatBuffer(6), nullptr);
  // The length 6 is needed: built from the literal alone, the string would stop at the first zero
  // and hold 4 characters.
  EXPECT_EQ(FormatOf(mt), std::string("abcd\0\0", 6));
  ASSERT_NE(mt.ReallocFormatBuffer(2), nullptr);
  EXPECT_EQ(FormatOf(mt), "ab");
  // A new buffer is zeroed.
  BYTE* block = mt.AllocFormatBuffer(3);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(FormatOf(mt), std::string(3, '\0'));
  // An empty format clears the block.
  EXPECT_TRUE(mt.SetFormat(nullptr, 0));
  EXPECT_EQ(mt.Format(), nullptr);
  EXPECT_EQ(mt.FormatLength(), 0u);
}

TEST(MediaType, EqualityLooksAtTypesAndFormatBytes) {
  const CMediaType base = MakeType(kMajor, kSubtypeA, "abc");
  struct Row {
    const char* name;
    CMediaType other;
    bool equal;
  };
  // Copied from base so that the format type is the sole difference; the format bytes still match.
  CMediaType otherFormatType = base;
  static constexpr GUID kOtherFormat = {0x99, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};
  otherFormatType.SetFormatType(&kOtherFormat);
  CMediaType otherSize = base;
  otherSize.SetSampleSize(1234);  // sample sizes do not count
  const Row rows[] = {
      {"same", MakeType(kMajor, kSubtypeA, "abc"), true},
      {"sample size", otherSize, true},
      {"subtype", MakeType(kMajor, kSubtypeB, "abc"), false},
      {"format bytes", MakeType(kMajor, kSubtypeA, "abd"), false},
      {"format length", MakeType(kMajor, kSubtypeA, "ab"), false},
      {"no format", MakeType(kMajor, kSubtypeA), false},
      {"format type", otherFormatType, false},
  };
  for (const Row& row : rows) EXPECT_EQ(base == row.other, row.equal) << row.name;
}

TEST(MediaType, MatchesPartialOnlyOnSpecifiedFields) {
  const CMediaType full = MakeType(kMajor, kSubtypeA, "abc");
  CMediaType majorOnly(&kMajor);
  CMediaType wrongMajor(&kSubtypeB);
  CMediaType subtypeOnly;
  subtypeOnly.SetSubtype(&kSubtypeA);
  // The major type is right here, so just the subtype can cause the mismatch.
  CMediaType wrongSubtype(&kMajor);
  wrongSubtype.SetSubtype(&kSubtypeB);
  const CMediaType sameFormat = MakeType(kMajor, kSubtypeA, "abc");
  // Same types and same length as full, so this row fails on the format bytes alone.
  const CMediaType otherFormat = MakeType(kMajor, kSubtypeA, "xyz");
  struct Row {
    const char* name;
    const CMediaType* partial;
    BOOL matches;
  };
  const CMediaType empty;
  const Row rows[] = {
      {"empty", &empty, TRUE},
      {"major", &majorOnly, TRUE},
      {"other major", &wrongMajor, FALSE},
      {"subtype", &subtypeOnly, TRUE},
      {"other subtype", &wrongSubtype, FALSE},
      {"same format", &sameFormat, TRUE},
      {"other format", &otherFormat, FALSE},
  };
  for (const Row& row : rows) EXPECT_EQ(full.MatchesPartial(row.partial), row.matches) << row.name;
  EXPECT_FALSE(full.IsPartiallySpecified());
  // A major type without subtype or format still counts as partial.
  EXPECT_TRUE(majorOnly.IsPartiallySpecified());
}

TEST(MediaType, CreateAndDeleteBareStructures) {
  CountedUnknown unk;
  CMediaType source = MakeType(kMajor, kSubtypeB, "12345");
  source.pUnk = &unk;
  unk.AddRef();
  AM_MEDIA_TYPE* copy = CreateMediaType(&source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->subtype, kSubtypeB);
  ASSERT_EQ(copy->cbFormat, 5u);
  EXPECT_NE(copy->pbFormat, source.pbFormat);
  EXPECT_EQ(std::memcmp(copy->pbFormat, "12345", 5), 0);
  // The test, source and copy hold one each; deleting the copy must return exactly its own.
  EXPECT_EQ(unk.Refs(), 3);
  DeleteMediaType(copy);
  EXPECT_EQ(unk.Refs(), 2);
  DeleteMediaType(nullptr);

  // A length without a block is no format in the copy.
  AM_MEDIA_TYPE odd{};
  odd.majortype = kMajor;
  // pbFormat stays null from the braces above, so the structure claims 8 bytes it does not have.
  odd.cbFormat = 8;
  // Left uninitialized on purpose of the call below: CopyMediaType has to fill it without reading
  // or freeing old contents.
  AM_MEDIA_TYPE target;
  ASSERT_EQ(CopyMediaType(&target, &odd), S_OK);
  EXPECT_EQ(target.cbFormat, 0u);
  EXPECT_EQ(target.pbFormat, nullptr);
  // Frees what the structure holds but not the structure, which is on the stack; DeleteMediaType
  // is for those from CreateMediaType.
  FreeMediaType(target);
  source.InitMediaType();
  EXPECT_EQ(unk.Refs(), 1);
}

}  // namespace
