// StripSsaFields on its own: the eight leading fields, override blocks, line breaks, and the
// in-place use the subtitle pin makes of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/ssa_text.h"

namespace {

struct StripCase {
  const char* name;
  std::string block;
  bool dialogue;  // false: fewer than eight commas, -1
  std::string expected;
};

const StripCase kStripCases[] = {
    {"PlainText", "1,0,Default,,0,0,0,,Hello", true, "Hello"},
    {"EmptyTextAfterTheFields", "1,0,Default,,0,0,0,,", true, ""},
    {"CommasInTheTextStay", "1,0,Default,,0,0,0,,a,b,,c", true, "a,b,,c"},
    {"OverrideBlocksGo", "1,0,S,,0,0,0,,{\\i1}it{\\i0} and {\\b1}bold", true, "it and bold"},
    {"AdjacentOverrideBlocks", "1,0,S,,0,0,0,,{\\a}{\\b}x", true, "x"},
    {"UnclosedBraceIsText", "1,0,S,,0,0,0,,a{b", true, "a{b"},
    {"ClosingBraceAloneIsText", "1,0,S,,0,0,0,,a}b", true, "a}b"},
    {"BraceInsideAnOverrideEndsAtTheFirstClose", "1,0,S,,0,0,0,,{a{b}c}d", true, "c}d"},
    {"LineBreaksBecomeCrLf", "1,0,S,,0,0,0,,one\\Ntwo\\Nthree", true, "one\r\ntwo\r\nthree"},
    {"LowercaseBreakStays", "1,0,S,,0,0,0,,a\\nb", true, "a\\nb"},
    {"BackslashAtTheEndStays", "1,0,S,,0,0,0,,a\\", true, "a\\"},
    {"BreakInsideAnOverrideGoesWithIt", "1,0,S,,0,0,0,,{\\N}x", true, "x"},
    {"FieldsMayHoldBraces", "1,0,{S},,0,0,0,,x", true, "x"},
    {"SevenCommas", "1,0,S,,0,0,0", false, ""},
    {"NoCommas", "text", false, ""},
    {"Empty", "", false, ""},
};

class StripSsaFieldsTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripSsaFieldsTest, SeparateBuffer) {
  const StripCase& c = GetParam();
  const auto* data = reinterpret_cast<const BYTE*>(c.block.data());
  // Exactly the block's length, so that a write past it shows under the sanitizers.
  std::vector<BYTE> out(c.block.size() + (c.block.empty() ? 1 : 0), 0xEE);
  const std::int64_t n = StripSsaFields(data, c.block.size(), out.data());
  if (!c.dialogue) {
    EXPECT_EQ(n, -1);
    return;
  }
  ASSERT_EQ(n, static_cast<std::int64_t>(c.expected.size()));
  EXPECT_EQ(std::string(out.begin(), out.begin() + n), c.expected);
}

TEST_P(StripSsaFieldsTest, InPlace) {
  const StripCase& c = GetParam();
  std::vector<BYTE> buffer(c.block.begin(), c.block.end());
  const std::int64_t n = StripSsaFields(buffer.data(), buffer.size(), buffer.data());
  if (!c.dialogue) {
    EXPECT_EQ(n, -1);
    return;
  }
  ASSERT_EQ(n, static_cast<std::int64_t>(c.expected.size()));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StripSsaFieldsTest, ::testing::ValuesIn(kStripCases),
                         [](const ::testing::TestParamInfo<StripCase>& info) { return info.param.name; });

// The length bounds the read: bytes after it are never looked at.
TEST(StripSsaFields, ReadsOnlyLengthBytes) {
  const std::string block = "1,0,S,,0,0,0,,ab{cd}ef";
  BYTE out[32] = {};
  // Cut inside the override block: the brace is unclosed within the length, so it is text.
  const std::size_t cut = block.find('d');
  const std::int64_t n = StripSsaFields(reinterpret_cast<const BYTE*>(block.data()), cut, out);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(out, out + n), "ab{c");
  // Cut between the backslash and the N: the backslash is text.
  const std::string broken = "1,0,S,,0,0,0,,x\\N";
  EXPECT_EQ(StripSsaFields(reinterpret_cast<const BYTE*>(broken.data()), broken.size() - 1, out), 2);
  EXPECT_EQ(std::string(out, out + 2), "x\\");
}

}  // namespace
