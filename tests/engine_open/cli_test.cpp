// mkvsplit info as a user runs it: exit status, the error line, and the two output formats on
// the sample file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/engine_open/oracle.h"
#include "tests/support/run_command.h"

namespace {

using RunResult = nvtest::CommandResult;

// With NV_BINARY_DIR unset nothing is run and a default-constructed result comes back, which is
// why the tests look at the variable first and skip.
RunResult Mkvsplit(const std::string& args) {
  const char* bin = std::getenv("NV_BINARY_DIR");
  if (!bin) return RunResult();
  return nvtest::RunCaptured(std::string(bin) + "/cli/mkvsplit " + args, "mkvsplit");
}

// Falls back to the current directory when NV_SOURCE_DIR is unset, so the tests then work from the
// top of the source tree.
std::string Sample() {
  const char* source = std::getenv("NV_SOURCE_DIR");
  return std::string(source ? source : ".") + "/samples/sample.mkv";
}

// The rows sort outcomes into three statuses: 0 for a file that opens, 1 for a path that is
// missing or is not Matroska, 2 for a command line that is itself wrong.
TEST(MkvsplitInfo, ExitStatusAndErrors) {
  if (!std::getenv("NV_BINARY_DIR")) GTEST_SKIP() << "NV_BINARY_DIR not set";
  struct Row {
    std::string args;
    int status;
    std::string err;  // exact stderr, or empty to ignore
  };
  // Built ahead of the table because the same path has to appear in the arguments and, letter for
  // letter, in the expected error line.
  const std::string missing = ::testing::TempDir() + "no_such_file.mkv";
  const Row rows[] = {
      {"info " + Sample(), 0, ""},
      {"info " + Sample() + " --json", 0, ""},
      {"info " + missing, 1, "mkvsplit: cannot open " + missing + ": E_FAIL (0x80004005): no such file\n"},
      {"info " + std::string(std::getenv("NV_SOURCE_DIR") ? std::getenv("NV_SOURCE_DIR") : ".") +
           "/samples/README.md",
       1, ""},
      {"info", 2, ""},
      {"info a.mkv b.mkv", 2, ""},
      {"info --bogus " + Sample(), 2, ""},
      {"no-such-command", 2, ""},
      {"", 2, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const RunResult run = Mkvsplit(row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    if (!row.err.empty()) {
      EXPECT_EQ(run.err, row.err);
    }
    // A run that fails must leave stdout empty, so a consumer of the output does not take part of
    // a report for a whole one.
    if (row.status != 0) {
      EXPECT_TRUE(run.out.empty()) << run.out;
    }
  }
}

TEST(MkvsplitInfo, TextAndJsonDescribeTheSample) {
  if (!std::getenv("NV_BINARY_DIR")) GTEST_SKIP() << "NV_BINARY_DIR not set";
  const RunResult text = Mkvsplit("info " + Sample());
  ASSERT_EQ(text.status, 0);
  // Each line is searched for on its own, so the order of the output is not checked. The closing
  // newline matters: without it "cue points: 9" would also match "cue points: 90".
  for (const char* line : {"doctype: matroska\n", "  title: Norvane sample\n", "track 1: video\n",
                           "  codec: CODEC_AVC (0x101)\n", "track 2: audio\n",
                           "  audio: 48000 Hz, 2 channels, 32 bits\n", "track 3: subtitle\n",
                           "  codec id: S_TEXT/UTF8\n", "  name: English\n", "cue points: 9\n",
                           "first cluster: 5733\n", "seek heads: 1\n",
                           "unknown sizes: segment no, clusters 0 (met by the open scan)\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << "missing: " << line << text.out;
  }

  const RunResult json = Mkvsplit("info --json " + Sample());
  ASSERT_EQ(json.status, 0);
  const std::string path = nvtest::ProcessTempPath("mkvsplit_info", ".json");
  // The stream is a temporary, destroyed at the end of this statement; that flushes and closes the
  // file before ReadJson opens it.
  std::ofstream(path) << json.out;
  const oracle::Json info = oracle::ReadJson(path);
  // Removed before the assertion below, which would otherwise leave the file behind when it fails.
  std::remove(path.c_str());
  ASSERT_FALSE(info.IsNull()) << json.out;
  EXPECT_EQ(info["doctype"].Str(), "matroska");
  EXPECT_EQ(info["info"]["timecode_scale"].Num(), 1000000);
  EXPECT_EQ(info["info"]["title"].Str(), "Norvane sample");
  ASSERT_EQ(info["tracks"].size(), 3u);
  EXPECT_EQ(info["tracks"][0]["codec"].Str(), "CODEC_AVC");
  EXPECT_EQ(info["tracks"][0]["pixel_width"].Num(), 320);
  EXPECT_EQ(info["tracks"][0]["frame_rate"].Num(), 25);
  EXPECT_EQ(info["tracks"][1]["sampling_rate"].Num(), 48000);
  EXPECT_EQ(info["tracks"][2]["type_name"].Str(), "subtitle");
  EXPECT_EQ(info["tracks"][2]["language"].Str(), "eng");
  // Booleans are compared through Str() as the words "true" and "false".
  EXPECT_EQ(info["tracks"][2]["encodings_supported"].Str(), "true");
  EXPECT_TRUE(info["tracks"][2]["header_stripping"].IsNull());
  EXPECT_EQ(info["cue_points"].Num(), 9);
  EXPECT_EQ(info["first_cluster"].Num(), 5733);
  // The scan ends where the Cues begin: the verbose run below finds the same 207101 in the seek
  // entry for Cues.
  EXPECT_EQ(info["scan_end"].Num(), 207101);
  EXPECT_EQ(info["duration_origin"].Str(), "info");
  EXPECT_GT(info["stream_length"].Num(), 0);
  EXPECT_EQ(info["unknown_sizes"]["segment"].Str(), "false");
  EXPECT_EQ(info["unknown_sizes"]["clusters"].Num(), 0);
  EXPECT_TRUE(info["cues"].IsNull()) << "the seek index only with --verbose";

  const RunResult verbose = Mkvsplit("info --json --verbose " + Sample());
  ASSERT_EQ(verbose.status, 0);
  std::ofstream(path) << verbose.out;
  const oracle::Json index = oracle::ReadJson(path);
  // Fatal, since the checks that follow index into the array.
  ASSERT_EQ(index["seek_entries"].size(), 4u) << verbose.out;
  EXPECT_EQ(index["seek_entries"][2]["id"].Str(), "Cues");
  EXPECT_EQ(index["seek_entries"][2]["position"].Num(), 207101);
  ASSERT_EQ(index["cues"].size(), 9u);
  // 210000 units of 100 ns are 21 ms, or 21 ticks at the timecode scale of 1000000 ns checked
  // above.
  EXPECT_EQ(index["cues"][0]["time"].Num(), 210000) << "in 100 ns units";
  EXPECT_EQ(index["cues"][0]["cluster_position"].Num(), 5733);
  EXPECT_EQ(index["cues"][1]["track"].Num(), 3);
}

}  // namespace
