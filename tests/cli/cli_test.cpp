// mkvsplit's answers to files it cannot open: the code, then the cause in words, exit 1; and its
// version.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kMkvsplit = NV_MKVSPLIT_PATH;
const std::string kSample = NV_SOURCE_DIR "/samples/sample.mkv";

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Replaces the one occurrence of what (same length) in bytes.
bool Patch(std::string* bytes, const std::string& what, const std::string& with) {
  const std::size_t at = bytes->find(what);
  if (at == std::string::npos || bytes->find(what, at + 1) != std::string::npos) return false;
  bytes->replace(at, what.size(), with);
  return true;
}

class MkvsplitOpenFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = nvtest::MakeTempDir("nv_cli");
    ASSERT_FALSE(m_dir.empty());
  }
  void TearDown() override {
    ::chmod((m_dir + "/unreadable.mkv").c_str(), 0644);
    nvtest::RemoveTempDir(m_dir);
  }
  std::string m_dir;
};

// Each file that does not open, through info and play: the line names the code and the cause.
// The unreadable file is refused by the system only to a user other than root: as root the
// command runs as nobody (setpriv), and the row is skipped, saying why, where nobody cannot run
// this build's mkvsplit.
TEST_F(MkvsplitOpenFailures, NameTheCause) {
  const std::string sample = ReadBytes(kSample);
  ASSERT_GT(sample.size(), 4096u);
  ::mkdir((m_dir + "/folder.mkv").c_str(), 0755);
  WriteBytes(m_dir + "/text.mkv", "this is a text file, not a Matroska file\n");
  // The EBML header and the start of the Segment's first child: Info and Tracks are cut off.
  WriteBytes(m_dir + "/head.mkv", sample.substr(0, 300));
  // Cut where the Tracks element begins (its ID's first occurrence is the SeekHead's reference to
  // it, the second the element): Info is whole, Tracks is missing.
  const std::string tracksId = "\x16\x54\xAE\x6B";
  const std::size_t tracksAt = sample.find(tracksId, sample.find(tracksId) + 1);
  ASSERT_NE(tracksAt, std::string::npos);
  ASSERT_GT(tracksAt, sample.find("\x15\x49\xA9\x66", sample.find("\x15\x49\xA9\x66") + 1));
  WriteBytes(m_dir + "/notracks.mkv", sample.substr(0, tracksAt));
  // Cut 100 bytes into the first Cluster (after the Tracks element: the SeekHead names no Cluster).
  const std::size_t clusterAt = sample.find("\x1F\x43\xB6\x75", tracksAt);
  ASSERT_NE(clusterAt, std::string::npos);
  WriteBytes(m_dir + "/cluster.mkv", sample.substr(0, clusterAt + 100));
  // The EBML header's read version 2: written for a reader of a newer EBML.
  std::string newer = sample;
  const std::size_t readVersionAt = newer.find(std::string("\x42\xF7\x81\x01", 4));
  ASSERT_LT(readVersionAt, 64u) << "the EBML header's read version";
  newer[readVersionAt + 3] = '\x02';
  WriteBytes(m_dir + "/newer.mkv", newer);
  WriteBytes(m_dir + "/unreadable.mkv", sample);
  ASSERT_EQ(::chmod((m_dir + "/unreadable.mkv").c_str(), 0), 0);
  // Every track's codec renamed to one no builder knows (the video's is kept out: an unknown
  // video codec still gets a pin of the video type).
  const auto noVideo = nvtest::RunCommand("mkvmerge -q -o " + m_dir + "/novideo.mkv --no-video " + kSample + " 2>&1");
  std::string unplayable = ReadBytes(m_dir + "/novideo.mkv");
  ASSERT_TRUE(Patch(&unplayable, "A_AAC", "A_QQQ")) << noVideo.out;
  ASSERT_TRUE(Patch(&unplayable, "S_TEXT/UTF8", "S_QQQQ/UTF8"));
  WriteBytes(m_dir + "/unplayable.mkv", unplayable);

  const bool root = ::geteuid() == 0;
  // nobody must be able to run this build's mkvsplit at all: a build folder under a private home
  // folder keeps it from the command and its libraries (exit 127 before any file is opened).
  const bool asNobody =
      root && nvtest::RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " + kMkvsplit + " --version")
                      .status == 0;
  struct Row {
    std::string file;
    std::string code;
    std::string cause;
    bool unreadable;
    std::string feed = "";  // what the shell runs before the command (a pipe into it)
  };
  const Row rows[] = {
      {m_dir + "/missing.mkv", "E_FAIL (0x80004005)", "no such file", false},
      {m_dir + "/folder.mkv", "E_FAIL (0x80004005)", "is a directory", false},
      {m_dir + "/unreadable.mkv", "E_FAIL (0x80004005)", "permission denied", true},
      {m_dir + "/text.mkv", "E_FAIL (0x80004005)", "not a Matroska or WebM file (no EBML header)", false},
      {m_dir + "/newer.mkv", "E_FAIL (0x80004005)",
       "written for a newer EBML reader (its EBMLReadVersion is above 1) (element 0x1A45DFA3 at byte 0)", false},
      {m_dir + "/head.mkv", "E_FAIL (0x80004005)", "the file ends inside its header (Info/Tracks missing)", false},
      {m_dir + "/notracks.mkv", "E_FAIL (0x80004005)", "the file ends inside its header (Info/Tracks missing)", false},
      {m_dir + "/cluster.mkv", "E_FAIL (0x80004005)",
       "the file ends inside its first Cluster (element 0x1F43B675 at byte " + std::to_string(clusterAt) + ")", false},
      {"/dev/stdin", "E_FAIL (0x80004005)", "not a seekable file (a pipe, FIFO or device)", false, "cat " + kSample + " | "},
  };
  for (const char* command : {"info", "play"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(command) + " " + row.file);
      std::string prefix;
      if (row.unreadable && root) {
        if (!asNobody) {
          std::printf("skipped: %s of an unreadable file (root, and nobody cannot run this build's mkvsplit: "
                      "setpriv is missing or the build folder is private)\n", command);
          continue;
        }
        ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
      }
      const auto run = nvtest::RunCaptured(row.feed + prefix + kMkvsplit + " " + command + " " + row.file, "mkvsplit");
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "mkvsplit: cannot open " + row.file + ": " + row.code + ": " + row.cause + "\n");
      EXPECT_EQ(run.out, "");
    }
  }
  // A file without a track the splitter can play opens as a file (info lists its tracks); play
  // cannot connect it.
  const auto info = nvtest::RunCaptured(kMkvsplit + " info " + m_dir + "/unplayable.mkv", "mkvsplit");
  EXPECT_EQ(info.status, 0) << info.err;
  const auto play = nvtest::RunCaptured(kMkvsplit + " play " + m_dir + "/unplayable.mkv", "mkvsplit");
  EXPECT_EQ(play.status, 1);
  EXPECT_EQ(play.err, "mkvsplit: cannot open " + m_dir + "/unplayable.mkv: VFW_E_NO_ACCEPTABLE_TYPES (0x80040207): "
                      "no track this splitter can play (tracks: A_QQQ, S_QQQQ/UTF8)\n");
}

// How often a command opens the media file, counted by strace over the whole process (the
// module's reading thread included): info and play open it once, in the splitter (with a
// preference option too: the splitter is given it before the file is connected). Skipped where strace is missing or may not trace. The sanitizer build's leak check
// cannot run under a tracer: it is turned off after the options the run was given (the last
// setting of an option wins), and left to the other tests.
TEST(Mkvsplit, OpensTheFileOnce) {
  if (nvtest::RunCaptured("strace -f -qq -o /dev/null true", "strace").status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  std::vector<std::string> files{kSample};
  if (const char* corpus = std::getenv("NV_CORPUS_DIR")) {
    for (const char* name : {"h264_aac_mkvmerge.mkv", "subtitles.mkv"}) {
      const std::string path = std::string(corpus) + "/" + name;
      if (::access(path.c_str(), R_OK) == 0) files.push_back(path);
    }
  }
  struct Row {
    const char* command;
    int opens;
  };
  const Row rows[] = {
      {"info", 1},
      {"info --json --verbose", 1},
      {"info --sub-mode forced", 1},
      {"play", 1},
  };
  const std::string log = nvtest::ProcessTempPath("nv_cli_strace", ".txt");
  for (const std::string& file : files) {
    for (const Row& row : rows) {
      const std::string command = std::string(row.command);
      const std::string verb = command.substr(0, command.find(' '));
      const std::string options = command.size() > verb.size() ? command.substr(verb.size()) : "";
      const auto run = nvtest::RunCaptured("ASAN_OPTIONS=${ASAN_OPTIONS}${ASAN_OPTIONS:+:}detect_leaks=0 strace -f -qq -e trace=open,openat,openat2,creat -o " + log + " " +
                                               kMkvsplit + " " + verb + " " + file + options,
                                           "mkvsplit");
      ASSERT_EQ(run.status, 0) << row.command << " " << file << ": " << run.err;
      std::istringstream lines(nvtest::ReadTextFile(log));
      int opens = 0;
      for (std::string line; std::getline(lines, line);) {
        if (line.find("\"" + file + "\"") != std::string::npos) ++opens;
      }
      EXPECT_EQ(opens, row.opens) << row.command << " " << file;
    }
  }
  std::remove(log.c_str());
}

// Help on stdout with exit 0, in every form, for every command: what it does, its options and the
// exit codes; the forms give the same text.
TEST(Mkvsplit, HelpForEveryCommand) {
  const auto global = nvtest::RunCaptured(kMkvsplit + " help", "mkvsplit");
  EXPECT_EQ(global.status, 0);
  EXPECT_EQ(global.err, "");
  EXPECT_EQ(nvtest::RunCaptured(kMkvsplit + " --help", "mkvsplit").out, global.out);
  const struct {
    const char* command;
    std::vector<std::string> options;  // each must be described
  } commands[] = {
      {"info", {"--json", "--verbose", "--audio-lang", "--sub-lang", "--sub-mode", "--"}},
      {"frames", {"--json", "--quiet", "--"}},
      {"play", {"--start T", "--stop T", "--rate R", "--seek-at", "--packets", "--json", "--no-subtitles", "--video N",
                "--audio N", "--subtitle N", "--stream-select I", "--audio-lang", "--sub-lang", "--sub-mode M",
                "--dump DIR", "--module PATH", "--registered", "--trace N", "--"}},
      {"register", {"--module PATH", "--trace N"}},
      {"unregister", {"--module PATH", "--trace N"}},
      {"filters", {}},
      {"attachments", {"--module PATH", "--registered", "--trace N", "--"}},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.command);
    EXPECT_NE(global.out.find(std::string("\n  ") + c.command + " "), std::string::npos) << global.out;
    const auto help = nvtest::RunCaptured(kMkvsplit + " help " + c.command, "mkvsplit");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind(std::string("usage: mkvsplit ") + c.command, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("exit status:\n  0  success\n"), std::string::npos) << help.out;
    for (const std::string& option : c.options) {
      EXPECT_NE(help.out.find("\n  " + option), std::string::npos) << option << "\n" << help.out;
    }
    for (const char* form : {" --help", " -h", " x.mkv --help"}) {
      const auto again = nvtest::RunCaptured(kMkvsplit + " " + c.command + form, "mkvsplit");
      EXPECT_EQ(again.status, 0) << form;
      EXPECT_EQ(again.out, help.out) << form;
    }
  }
  EXPECT_NE(nvtest::RunCaptured(kMkvsplit + " help play", "mkvsplit").out.find("default 1 (normal speed)"),
            std::string::npos);
  const auto unknown = nvtest::RunCaptured(kMkvsplit + " help bogus", "mkvsplit");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "mkvsplit help: 'bogus' is not a command ('mkvsplit help' lists them)\n");
}

// A bad argument names itself and why on the first line of stderr, exit 2, for every option that
// takes a value and for the positional arguments. After "--" a FILE may begin with '-'.
TEST(Mkvsplit, BadArgumentsNameThemselves) {
  const std::string s = kSample;
  const struct {
    std::string args;
    std::string line;  // the first line of stderr
  } rows[] = {
      {"play " + s + " --start abc", "mkvsplit play: --start: 'abc' is not a time (seconds, or [HH:]MM:SS[.mmm])"},
      {"play " + s + " --start 1e400", "mkvsplit play: --start: '1e400' is not a time (seconds, or [HH:]MM:SS[.mmm])"},
      {"play " + s + " --start nan", "mkvsplit play: --start: 'nan' is not a time (seconds, or [HH:]MM:SS[.mmm])"},
      {"play " + s + " --start 0:60", "mkvsplit play: --start: '0:60' is not a time (seconds, or [HH:]MM:SS[.mmm])"},
      {"play " + s + " --stop 1:2:3:4", "mkvsplit play: --stop: '1:2:3:4' is not a time (seconds, or [HH:]MM:SS[.mmm])"},
      {"play " + s + " --start 00:00:04 --stop 0:02.5", "mkvsplit play: --stop: 2.5 s lies before --start (4 s)"},
      {"play " + s + " --rate -1", "mkvsplit play: --rate: -1 is not above 0"},
      {"play " + s + " --rate", "mkvsplit play: --rate: the value is missing (a rate above 0, 1 for normal speed)"},
      {"play " + s + " --seek-at 1", "mkvsplit play: --seek-at: '1' is not a seek point (AT:TO, both in seconds from 0)"},
      {"play " + s + " --video abc",
       "mkvsplit play: --video: 'abc' is not a track number (a whole number from 1, as info lists them)"},
      {"play " + s + " --audio-lang english",
       "mkvsplit play: --audio-lang: 'english' is not a language code (ISO 639-2 like jpn, or an IETF tag like pt-BR)"},
      {"info " + s + " --sub-lang en,x",
       "mkvsplit info: --sub-lang: 'x' is not a language code (ISO 639-2 like jpn, or an IETF tag like pt-BR)"},
      {"info " + s + " --sub-mode bogus", "mkvsplit info: --sub-mode: 'bogus' is not a mode (off, forced, default or always)"},
      {"play " + s + " --stream-select -2",
       "mkvsplit play: --stream-select: '-2' is not a stream menu index (a whole number from 0)"},
      {"play " + s + " --dump ''", "mkvsplit play: --dump: the folder name is empty"},
      {"play " + s + " --module ''", "mkvsplit play: --module: the path is empty"},
      {"register --trace -1", "mkvsplit register: --trace: '-1' is not a trace level (a whole number from 0 to 2147483647)"},
      {"register --registered", "mkvsplit register: --registered: not an option of register"},
      {"filters x", "mkvsplit filters: x: filters takes no argument"},
      {"info " + s + " --bogus",
       "mkvsplit info: --bogus: not an option of info ('--' ends the options, for a FILE that begins with '-')"},
      {"frames " + s + " -q",
       "mkvsplit frames: -q: not an option of frames ('--' ends the options, for a FILE that begins with '-')"},
      {"frames " + s + " other.mkv", "mkvsplit frames: 'other.mkv': a second FILE ('" + s + "' is the first; frames reads one file)"},
      {"info", "mkvsplit info: FILE is missing"},
      {"bogus", "mkvsplit: 'bogus' is not a command ('mkvsplit help' lists them)"},
  };
  for (const auto& row : rows) {
    const auto run = nvtest::RunCaptured(kMkvsplit + " " + row.args, "mkvsplit");
    EXPECT_EQ(run.status, 2) << row.args;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), row.line) << row.args;
    EXPECT_EQ(run.out, "") << row.args;
  }
  // "--" ends the options: a relative name beginning with '-' is a FILE.
  const std::string dir = nvtest::MakeTempDir("nv_cli_dash");
  ASSERT_FALSE(dir.empty());
  WriteBytes(dir + "/-sample.mkv", ReadBytes(kSample));
  for (const char* command : {"info", "frames --quiet", "play"}) {
    const auto run = nvtest::RunCaptured("cd " + dir + " && " + kMkvsplit + " " + command + " -- -sample.mkv", "mkvsplit");
    EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
    const auto refused = nvtest::RunCaptured("cd " + dir + " && " + kMkvsplit + " " + command + " -sample.mkv", "mkvsplit");
    EXPECT_EQ(refused.status, 2) << command;
  }
  nvtest::RemoveTempDir(dir);
}

TEST(Mkvsplit, PrintsTheProjectVersion) {
  const auto run = nvtest::RunCaptured(kMkvsplit + " --version", "mkvsplit");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "mkvsplit " NV_VERSION_STRING "\n");
}

}  // namespace
