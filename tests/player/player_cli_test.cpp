// mkvsplit's player options as a user runs them: --audio-lang, --sub-lang, --sub-mode and
// --stream-select on play, the player view of info (default choice and why, chapters, content),
// --start into a subtitle event, and the usage errors.
#include <string>

#include <gtest/gtest.h>

#include "tests/player/player_fixture.h"
#include "tests/support/run_command.h"

namespace nvtest {
namespace {

// The redirection needs a shell, so args is split by shell rules and must arrive quoted where that
// matters. With /dev/null as input, a read from stdin meets end of file at once instead of waiting
// on a terminal.
CommandResult Mkvsplit(const std::string& args) {
  return RunCaptured(std::string(NV_MKVSPLIT) + " " + args + " </dev/null", "mkvsplit_player");
}

class PlayerCliTest : public testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies can rely on
  // file being set.
  void SetUp() override {
    if (PlayerMediaDir().empty()) GTEST_SKIP() << "no player media";
    file = PlayerMediaDir() + "/player.mkv";
  }
  std::string file;
};

TEST_F(PlayerCliTest, PreferencesForOneRun) {
  struct Row {
    const char* options;
    const char* audioSummary;
    bool subtitlePin;
  };
  // The space after the track number ends it, so "track=2 " cannot match track=20. --stream-select
  // takes a menu index, not a track number: entry 0 is the video, so entry 2 is the second audio,
  // track 3. With jpn and forced there is no forced Japanese subtitle, hence no Subtitle pin; ger
  // is not in the file, so ger,fre falls through to French, which has a forced track.
  const Row rows[] = {
      {"", "summary pin=Audio track=2 ", true},
      {"--audio-lang jpn --sub-mode forced", "summary pin=Audio track=3 ", false},
      {"--audio-lang ger,fre --sub-mode forced", "summary pin=Audio track=4 ", true},
      {"--stream-select 2", "summary pin=Audio track=3 ", true},
  };
  for (const Row& row : rows) {
    const CommandResult run = Mkvsplit("play " + file + " " + row.options);
    ASSERT_EQ(run.status, 0) << row.options << run.err;
    EXPECT_NE(run.out.find(row.audioSummary), std::string::npos) << row.options << "\n" << run.out;
    // Both sides are booleans, so a row with false fails when a Subtitle pin turns up, just as a
    // row with true fails when it is absent.
    EXPECT_EQ(run.out.find("summary pin=Subtitle") != std::string::npos, row.subtitlePin) << row.options;
  }
}

TEST_F(PlayerCliTest, InfoShowsTheChoiceChaptersAndContent) {
  const CommandResult run = Mkvsplit("info " + file + " --audio-lang fre --sub-mode forced");
  ASSERT_EQ(run.status, 0) << run.err;
  const char* expected[] = {
      // The track list, the pins and the player view come from one splitter, given the
      // preferences: they agree.
      "track list:\n  track 1: Video [selected]\n  track 2: Audio 1(eng)\n  track 3: Audio 2(jpn)\n"
      "  track 4: Audio 3(fre) [selected]\n  track 5: Subtitle 1(eng)\n  track 6: Subtitle 2(fre) [selected]\n",
      "player:\n  default choice:\n    video: track 1 (the only track)\n    audio: track 4 (preferred language)\n"
      "    subtitles: track 6 (forced, language of the audio)\n",
      "  stream menu (play --stream-select I):\n    0: video: Video [AVC, 320x240] (Default) [enabled]\n"
      "    1: audio: English [AAC, 2 ch] (Default)\n    2: audio: Japanese [AAC, 2 ch] (Default)\n"
      "    3: audio: French [AAC, 2 ch] (Default) [enabled]\n",
      "  chapters:\n    1 00:00:00.000 Opening\n    2 00:00:02.000 Middle\n    3 00:00:03.000 Middle detail\n"
      "    4 00:00:04.500 Ending\n",
      "  content:\n    title: Player Test\n    author: Norvane Test Ensemble\n",
  };
  // The blocks are searched for separately: inside a block line breaks and indentation must match
  // exactly, while the order of the blocks and the text between them stay free.
  for (const char* text : expected) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  // This run gives no preferences, so the audio falls back to track 2 by codec and size, where the
  // run above chose track 4.
  const CommandResult json = Mkvsplit("info " + file + " --json");
  ASSERT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"player\":{\"default_choice\":{\"video\":{\"track\":1,\"reason\":\"the only track\"},"
                          "\"audio\":{\"track\":2,\"reason\":\"codec and size\"}"),
            std::string::npos)
      << json.out;
  // Times in the JSON are in units of 100 ns: 30000000 is 3 s, the 00:00:03.000 of the text form.
  EXPECT_NE(json.out.find("{\"time\":30000000,\"name\":\"Middle detail\"}"), std::string::npos);
  EXPECT_NE(json.out.find("\"stream_menu\":[{\"index\":0,\"group\":\"video\",\"enabled\":true,\"name\":\"Video "),
            std::string::npos);
  EXPECT_NE(json.out.find("\"content\":{\"title\":\"Player Test\""), std::string::npos);
}

TEST_F(PlayerCliTest, StartIntoASubtitleEvent) {
  const CommandResult run = Mkvsplit("play " + file + " --start 2.5 --packets");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::size_t first = run.out.find("sample pin=Subtitle ");
  ASSERT_NE(first, std::string::npos) << run.out;
  // The event runs from 1.5 s to 4.5 s and times count from the start at 2.5 s: 1.5 - 2.5 gives
  // -10000000 and 4.5 - 2.5 gives 20000000. The size is the 12 bytes of "English long".
  const std::string expected = "sample pin=Subtitle track=5 start=-10000000 stop=20000000 size=12 ";
  // Comparing at the position of the first Subtitle sample makes the order count; a plain search
  // would also accept the event further down the output.
  EXPECT_EQ(run.out.compare(first, expected.size(), expected), 0) << run.out.substr(first, 100);
}

TEST_F(PlayerCliTest, UsageErrors) {
  // In turn: an unknown mode, an option with its value missing, a code too short, a code too long
  // behind a good one, a negative index and an index that is no number.
  for (const char* options : {"--sub-mode sometimes", "--audio-lang", "--audio-lang j", "--sub-lang en,xyzw",
                              "--stream-select -1", "--stream-select x"}) {
    EXPECT_EQ(Mkvsplit("play " + file + " " + options).status, 2) << options;
  }
  EXPECT_EQ(Mkvsplit("info " + file + " --sub-mode sometimes").status, 2);
  // 99 is a well-formed index, so it can be refused only against the file's own menu. The expected
  // text stops before the number of entries, which leaves the size of the menu open.
  const CommandResult run = Mkvsplit("play " + file + " --stream-select 99");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("mkvsplit play: --stream-select: the stream menu has no entry 99 (it has "), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace nvtest
