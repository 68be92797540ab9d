// mkvsplit as a user runs it on the five-track mkvmerge file: play --video/--audio/--subtitle
// switches the tracks before the graph runs (the pins connect with the new tracks' types and carry
// their packets), bad track options are usage errors, and info shows the splitter's track list.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/engine_open/oracle.h"
#include "tests/support/corpus.h"
#include "tests/support/run_command.h"

namespace {

// The tests here start the mkvsplit program as a shell command and judge it by exit status and
// printed text. MediaDir makes the media once and remembers the folder; when that is empty, the
// fixture skips every test. Otherwise SetUp builds the quoted path that each command line uses.
// Expected sample counts come from the packet listing next to the media file, and Field picks the
// matching numbers out of the summary lines.
std::string MediaDir() {
  static const std::string dir = nvtest::MakeMediaInCorpus("tests/filter_controls/make_media.sh", "controls");
  return dir;
}

// Standard error is thrown away, so out holds only what the program prints as its result; a test
// of the messages has to use RunCaptured instead. The arguments go to a shell as they are, so a
// path in them must already be quoted.
nvtest::CommandResult Mkvsplit(const std::string& args) {
  return nvtest::RunCommand(std::string(NV_MKVSPLIT) + " " + args + " 2>/dev/null");
}

// The value after "key=" on the line that starts with prefix, or "" when there is none.
std::string Field(const std::string& out, const std::string& prefix, const std::string& key) {
  // The newline in front ties the prefix to the start of a line, and rfind takes the last such
  // line when several match.
  std::size_t line = out.rfind("\n" + prefix, std::string::npos);
  if (line == std::string::npos) {
    // The first line of the output has no newline before it, so it gets a test of its own: rfind
    // from position 0 can match only at 0.
    if (out.rfind(prefix, 0) != 0) return "";
    line = 0;
  } else {
    ++line;
  }
  const std::size_t end = out.find('\n', line);
  const std::string text = out.substr(line, end == std::string::npos ? std::string::npos : end - line);
  // The space before the key keeps it from matching the tail of a longer key.
  const std::size_t at = text.find(" " + key + "=");
  if (at == std::string::npos) return "";
  // The 2 stands for the space and the equals sign: with "track" found at 20, the value begins at
  // 27.
  const std::size_t value = at + key.size() + 2;
  // When the value ends the line, find gives npos and the length is still far larger than what is
  // left, so substr stops at the end of the line.
  return text.substr(value, text.find(' ', value) - value);
}

class CliTracksTest : public testing::Test {
 protected:
  void SetUp() override {
    if (MediaDir().empty()) GTEST_SKIP() << "no control media (ffmpeg, mkvmerge, NV_CORPUS_DIR)";
    file = "'";  // appended piece by piece: the operator+ chain draws a false -Wrestrict from g++ 12
    file += MediaDir();
    file += "/switch.mkv'";
  }
  // Holds the shell quotes as part of the text, so it fits only into a command line; code that
  // opens a file builds its path from MediaDir.
  std::string file;
};

TEST_F(CliTracksTest, PlaySwitchesBeforeTheGraphRuns) {
  const oracle::Json probe = oracle::ReadJson(MediaDir() + "/switch.mkv.packets.json");
  std::map<int, int> packets;
  // Streams count from 0 in the listing while tracks count from 1 in the options, so track 2 is
  // packets[1] and track 4 is packets[3].
  for (std::size_t i = 0; i < probe["packets"].size(); ++i) {
    ++packets[static_cast<int>(probe["packets"][i]["stream_index"].Num())];
  }
  // A stream missing from the map reads as 0, and a pin that carried nothing would then pass the
  // comparison below.
  ASSERT_GT(packets[1], 0);

  const nvtest::CommandResult run = Mkvsplit("play " + file + " --audio 2 --subtitle 4");
  ASSERT_EQ(run.status, 0) << run.out;
  // The audio pin connected with the AC-3 type of track 2 and carried every packet of it.
  EXPECT_NE(run.out.find("pin Audio track=2\n  type 1: major=MEDIATYPE_Audio subtype=TAG:0x2000 "), std::string::npos)
      << run.out;
  EXPECT_EQ(Field(run.out, "summary pin=Audio", "samples"), std::to_string(packets[1])) << run.out;
  EXPECT_EQ(Field(run.out, "summary pin=Subtitle", "track"), "4") << run.out;
  EXPECT_EQ(Field(run.out, "summary pin=Subtitle", "samples"), std::to_string(packets[3])) << run.out;
  EXPECT_EQ(Field(run.out, "summary pin=Video", "track"), "1") << run.out;
}

TEST_F(CliTracksTest, TrackOfAnotherKindOrNoTrackIsNamed) {
  const struct {
    const char* args;
    const char* err;
  } rows[] = {
      {"--video 3", "mkvsplit play: --video: track 3 is an audio track, not a video one (its video tracks: 1)\n"},
      {"--audio 9", "mkvsplit play: --audio: the file has no track 9 (its audio tracks: 2, 3)\n"},
      {"--subtitle 2", "mkvsplit play: --subtitle: track 2 is an audio track, not a subtitle one (its subtitle tracks: 4, 5)\n"},
  };
  for (const auto& row : rows) {
    const nvtest::CommandResult run =
        nvtest::RunCaptured(std::string(NV_MKVSPLIT) + " play " + file + " " + row.args, "mkvsplit");
    EXPECT_EQ(run.status, 2) << row.args;
    // Only the start of the error text is compared, so the program may print more after the
    // message.
    EXPECT_EQ(run.err.substr(0, std::string(row.err).size()), row.err) << row.args;
  }
}

TEST_F(CliTracksTest, BadTrackOptionsAreUsageErrors) {
  // In turn: no value at all (the option comes last on the line), zero, a negative number, no
  // number, a number with a tail, one more than a signed 32-bit value holds, and an empty
  // argument.
  for (const char* args : {"--audio", "--audio 0", "--audio -1", "--audio x", "--audio 2x", "--video 2147483648",
                           "--subtitle ''"}) {
    EXPECT_EQ(Mkvsplit("play " + file + " " + args).status, 2) << args;
  }
}

TEST_F(CliTracksTest, InfoShowsTheTrackList) {
  const nvtest::CommandResult text = Mkvsplit("info " + file);
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("track list:\n"
                          "  track 1: Video [selected]\n"
                          "  track 2: Audio 1(eng)\n"
                          "  track 3: Audio 2(jpn) [selected]\n"
                          "  track 4: Subtitle 1(eng)\n"
                          "  track 5: Subtitle 2(jpn) [selected]\n"),
            std::string::npos)
      << text.out;

  const nvtest::CommandResult json = Mkvsplit("info " + file + " --json");
  ASSERT_EQ(json.status, 0);
  // ReadJson takes a path, so the output goes through a temporary file. It is removed before the
  // checks, so that a failed one leaves nothing behind.
  const std::string path = nvtest::ProcessTempPath("controls_info", ".json");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(json.out.data(), 1, json.out.size(), f);
  std::fclose(f);
  const oracle::Json info = oracle::ReadJson(path);
  std::remove(path.c_str());
  const oracle::Json& list = info["track_list"];
  ASSERT_EQ(list.size(), 5u) << json.out;
  EXPECT_EQ(list[0]["display_name"].Str(), "Video");
  EXPECT_TRUE(list[0]["language"].IsNull()) << "absent";
  EXPECT_EQ(list[2]["display_name"].Str(), "Audio 2(jpn)");
  EXPECT_EQ(list[2]["language"].Str(), "jpn");
  EXPECT_EQ(list[2]["codec_value"].Num(), 0x201);
  EXPECT_EQ(list[2]["selected"].Str(), "true");
  EXPECT_EQ(list[1]["selected"].Str(), "false");
}

}  // namespace
