/*
 * Pins down how ValueBuffer stores a counted byte value and exposes it as zero-terminated text.
 * Each test builds its own buffers, assigns or moves bytes, then checks both views: data() with
 * length() for the raw bytes, and c_str(), Contains and Equals for the text. The cases that need
 * care are a value never assigned against one of length zero, failed assignments, and a source
 * that lies inside the buffer itself.
 */
#include "ebml/value_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const BYTE* B(const char* text) { return reinterpret_cast<const BYTE*>(text); }

TEST(ValueBuffer, EmptyAndZeroLengthAreDifferent) {
  ValueBuffer never;
  EXPECT_EQ(never.data(), nullptr);
  EXPECT_EQ(never.length(), 0u);
  EXPECT_TRUE(never.empty());
  EXPECT_FALSE(never.Contains(""));
  EXPECT_FALSE(never.Equals(""));

  ValueBuffer zero;
  // One byte is available and none is taken, yet storage must exist afterwards, because the
  // terminator still needs a place.
  ASSERT_EQ(zero.Assign(B("x"), 1, 0), S_OK);
  ASSERT_NE(zero.data(), nullptr);
  EXPECT_EQ(zero.length(), 0u);
  EXPECT_EQ(zero.data()[0], 0);
  EXPECT_TRUE(zero.Equals(""));
  EXPECT_FALSE(zero.Equals("x"));
}

TEST(ValueBuffer, AssignCopiesAndTerminates) {
  const BYTE binary[] = {0x01, 0x00, 0xFF, 0x7F};
  ValueBuffer b;
  ASSERT_EQ(b.Assign(binary, sizeof binary, 4), S_OK);
  EXPECT_EQ(b.length(), 4u);
  EXPECT_EQ(std::memcmp(b.data(), binary, 4), 0);
  EXPECT_EQ(b.data()[4], 0);

  // Reassignment replaces the contents; only size bytes are taken.
  ASSERT_EQ(b.Assign(B("A_AAC/MPEG4"), 11, 5), S_OK);
  EXPECT_EQ(b.length(), 5u);
  EXPECT_STREQ(b.c_str(), "A_AAC");
}

TEST(ValueBuffer, AssignFailures) {
  ValueBuffer b("keep");
  EXPECT_EQ(b.Assign(nullptr, 4, 1), E_POINTER);
  EXPECT_EQ(b.Assign(B("abc"), 3, 4), E_OUTOFMEMORY);
  // Here the size does not exceed the available count, so that comparison alone cannot refuse it.
  // Adding one byte for the terminator would wrap ~0ull to 0.
  EXPECT_EQ(b.Assign(B("abc"), ~0ull, ~0ull), E_OUTOFMEMORY);
  EXPECT_STREQ(b.c_str(), "keep");
  EXPECT_EQ(b.length(), 4u);
}

TEST(ValueBuffer, AssignFromItsOwnBytes) {
  ValueBuffer b("V_MPEG4/ISO/AVC");
  // Offset 8 skips "V_MPEG4/", so the source is inside the storage being replaced. Releasing that
  // storage before copying would read freed memory.
  ASSERT_EQ(b.Assign(b.data() + 8, b.length() - 8, 3), S_OK);
  EXPECT_STREQ(b.c_str(), "ISO");
}

TEST(ValueBuffer, ContainsAndEquals) {
  struct Case {
    const char* stored;
    const char* text;
    int contains;  // offset, or -1 for none
    bool equals;
  };
  const Case cases[] = {
      {"V_MPEG4/ISO/AVC", "V_MPEG4/ISO/AVC", 0, true},
      {"V_MPEG4/ISO/AVC", "ISO", 8, false},
      {"V_MPEG4/ISO/AVC", "iso", -1, false},
      {"webm", "webm", 0, true},
      {"webm", "Webm", -1, false},
      {"webmx", "webm", 0, false},
      {"webm", "webmx", -1, false},
      {"matroska", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << " / " << c.text);
    ValueBuffer b(c.stored);
    auto at = b.Contains(c.text);
    if (c.contains < 0) {
      EXPECT_FALSE(at);
    } else {
      ASSERT_TRUE(at);
      EXPECT_EQ(*at, static_cast<std::uint64_t>(c.contains));
    }
    EXPECT_EQ(b.Equals(c.text), c.equals);
  }
}

TEST(ValueBuffer, TextEndsAtTheFirstZeroByte) {
  // Zero padding after a text is allowed in EBML strings: the text compares without it, and a
  // substring test does not look past it.
  const BYTE padded[] = {'w', 'e', 'b', 'm', 0, 0, 'X'};
  ValueBuffer b;
  ASSERT_EQ(b.Assign(padded, sizeof padded, sizeof padded), S_OK);
  EXPECT_EQ(b.length(), 7u);
  EXPECT_TRUE(b.Equals("webm"));
  EXPECT_FALSE(b.Contains("X"));
}

TEST(ValueBuffer, MoveTransfersOwnership) {
  ValueBuffer a("eng");
  ValueBuffer b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.Equals("eng"));
  a = std::move(b);
  EXPECT_TRUE(a.Equals("eng"));
  EXPECT_TRUE(b.empty());
}

}  // namespace
