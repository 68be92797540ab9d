// The pieces of mkvsplit's output contract on their own: the time arguments it takes, the UTF-8
// it lets through, the escapes of text and JSON, the keys of JSON made elsewhere, the human units.
#include <gtest/gtest.h>

#include <string>

#include "cli/args.h"
#include "cli/json.h"
#include "cli/units.h"

namespace {

// Checks the tool's parsing and formatting functions by calling them with literal input and
// comparing the whole result. Times are REFERENCE_TIME counts of 100 ns, so one second is
// 10000000. The tests share no state and can run in any order. Two of them walk tables, and there
// a failure prints the input of its row.
TEST(CliArguments, TimesAsSecondsOrClockTimes) {
  const struct {
    const char* text;
    bool valid;
    REFERENCE_TIME value;
  } rows[] = {
      {"0", true, 0},
      {"12", true, 120000000},
      {"2.5", true, 25000000},
      {"0.0000001", true, 1},
      {"0.00000019", true, 1},  // past the seventh decimal: dropped
      {"01:02.500", true, 625000000},
      {"1:00:00", true, 36000000000},
      {"00:00:04", true, 40000000},
      {"90:00", true, 54000000000},  // the first field may pass 59
      {"900000000000", true, 9000000000000000000},
      {"900000000001", false, 0},
      {"250000000:00:00", true, 9000000000000000000},
      {"250000000:00:01", false, 0},
      {"0:60", false, 0},
      {"1:2:3:4", false, 0},
      {"-5", false, 0},
      {"+5", false, 0},
      {"1e3", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
      {"", false, 0},
      {".5", false, 0},
      {"5.", false, 0},
      {"1:", false, 0},
      {":30", false, 0},
      {"1 ", false, 0},
      {"1234567890123456789", false, 0},
  };
  // 01:02.500 is 62.5 s, hence 625000000. The largest time taken is 900000000000 s, which gives
  // 9000000000000000000 and still fits a signed 64-bit count; 250000000 hours is the same length,
  // so one second more fails in either notation.
  for (const auto& row : rows) {
    // No row expects -1, so a parser that returns true without storing a value fails the
    // comparison. For a refused text only the return value is checked.
    REFERENCE_TIME value = -1;
    EXPECT_EQ(ParseTimeText(row.text, &value), row.valid) << row.text;
    if (row.valid) {
      EXPECT_EQ(value, row.value) << row.text;
    }
  }
}

TEST(CliOutput, InvalidUtf8IsReplacedAndControlsEscaped) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    // The first malformed row splits its literal before the b, since a hex escape would take that
    // letter as one more digit.
    std::string in;
    std::string json;  // without the quotes
    std::string text;
  } rows[] = {
      {"plain", "plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
      {"a\xFF" "b", "a" + r + "b", "a" + r + "b"},
      {"\xC3", r, r},                                 // cut short
      {"\xC0\xAF", r + r, r + r},                     // overlong
      {"\xED\xA0\x80", r + r + r, r + r + r},         // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, r + r + r + r},  // past U+10FFFF
      {"\x80", r, r},
      {"q\"b\\", "q\\\"b\\\\", "q\"b\\"},
      {"l1\nl2\tx\r", "l1\\nl2\\tx\\r", "l1\\nl2\\tx\\r"},
      {"\x1B[31mred\x7F", "\\u001b[31mred\\u007f", "\\x1b[31mred\\x7f"},
  };
  for (const auto& row : rows) {
    // Each byte of a malformed sequence becomes its own U+FFFD, so the surrogate's three bytes
    // give three. Quotes and backslashes are escaped in JSON only.
    EXPECT_EQ(JsonQuoted(row.in), "\"" + row.json + "\"") << row.in;
    EXPECT_EQ(PrintableText(row.in), row.text) << row.in;
  }
  // Line feeds pass through here, unlike in PrintableText, while the ESC is still escaped.
  EXPECT_EQ(PrintableLines("a\x1B\nb\n"), "a\\x1b\nb\n");
}

TEST(CliOutput, ForeignJsonGetsSnakeCaseKeys) {
  // Only keys are renamed: the value "sampleSize: ..." and the list item "bitRate" stay. Neither
  // formattype nor flags follows from splitting at capitals, so they need names of their own.
  EXPECT_EQ(NormalizedMediaTypeJson("{\"formattype\":\"FORMAT_X\",\"sampleSize\":1,\"fields\":{\"avgTimePerFrame\":2,"
                                    "\"cbSize\":3,\"flags\":4,\"name\":\"sampleSize: a\\\"\xFF\"},\"list\":[\"bitRate\"]}"),
            "{\"format_type\":\"FORMAT_X\",\"sample_size\":1,\"fields\":{\"avg_time_per_frame\":2,"
            "\"cb_size\":3,\"mpeg2_flags\":4,\"name\":\"sampleSize: a\\\"\xEF\xBF\xBD\"},\"list\":[\"bitRate\"]}");
}

TEST(CliOutput, ForeignTextGetsTheSameKeys) {
  // 10000000 / 333667 is about 29.97, the rate added after the frame time.
  EXPECT_EQ(NormalizedMediaTypeText("    type 1: major=MEDIATYPE_Video format=FORMAT_X fixed=1 temporal=0 samplesize=1\n"
                                    "      fields: bitRate=0 avgTimePerFrame=333667 flags=4 name=a\x1b\n"
                                    "      hex: 00 20\n"),
            "    type 1: major=MEDIATYPE_Video format_type=FORMAT_X fixed=yes temporal=no sample_size=1\n"
            "      fields: bit_rate=0 avg_time_per_frame=333667 (29.97 fps) mpeg2_flags=4 name=a\\x1b\n"
            "      hex: 00 20\n");
}

TEST(CliOutput, HumanUnits) {
  EXPECT_EQ(FormatSeconds(60370000), "6.037 s");
  EXPECT_EQ(FormatSeconds(70000000), "7 s");
  EXPECT_EQ(FormatSeconds(-10000000), "-1 s");
  EXPECT_EQ(FormatClock(625000000), "00:01:02.500");
  // The 4 extra units are 400 ns, below the millisecond shown.
  EXPECT_EQ(FormatClock(36000000000 + 4), "01:00:00.000");
  EXPECT_EQ(FormatClock(-10000000), "-00:00:01.000");
  // At most three decimals are kept and trailing zeros go: 29.97003 gives 29.97, 23.97602 gives
  // 23.976.
  EXPECT_EQ(FormatFrameRate(30000.0 / 1001), "29.97 fps");
  EXPECT_EQ(FormatFrameRate(30.000000300000004), "30 fps");
  EXPECT_EQ(FormatFrameRate(24000.0 / 1001), "23.976 fps");
  EXPECT_EQ(FormatCount(1, "channel"), "1 channel");
  EXPECT_EQ(FormatCount(2, "channel"), "2 channels");
  EXPECT_EQ(FormatHertz(44100), "44100 Hz");
  EXPECT_EQ(FormatBytes(512), "512 bytes");
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
}

}  // namespace
