// mkvsplit play as a user runs it: the splitter loaded from the module through the COM runtime,
// the file played through the host graph, and every pin's samples compared with what
// `mkvsplit frames` (the engine alone) reads from the same file: the same payloads (size and
// CRC-32) per track, the same start times for the first frame of every block, sync points, one
// NewSegment and one end of stream per pin. Also the exit statuses and error lines, and the
// registration commands against a private registry store.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/corpus.h"
#include "tests/support/media_script.h"
#include "tests/support/run_command.h"

namespace {

using RunResult = nvtest::CommandResult;
using nvtest::ReadTextFile;

// Builds one shell command line. The env text stands directly before the program, so it can hold
// variable assignments or a "cd ... &&" ahead of them, and args is split into words by the shell.
// Standard input is empty, so a run cannot wait for the keyboard.
RunResult Mkvsplit(const std::string& args, const std::string& env = "") {
  return nvtest::RunCaptured(env + " " NV_MKVSPLIT_PATH " " + args + " </dev/null", "mkvsplit_play");
}

// One JSON Lines object of mkvsplit with flat values: strings, numbers and null (nested objects
// are skipped).
using JsonLine = std::map<std::string, std::string>;

// Reads just the JSON that mkvsplit writes: one object per line, no blank between a colon and its
// value, and no escaped quotes in keys or top-level strings. Values are kept as text, whatever
// their type.
std::vector<JsonLine> ParseJsonLines(const std::string& text) {
  std::vector<JsonLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    JsonLine object;
    std::size_t i = line.find('{');
    // A line without a brace, such as an empty one, yields no object and is passed over.
    if (i == std::string::npos) continue;
    ++i;
    // Each turn either skips a separator or takes one key with its value, and leaves i just behind
    // what it took.
    while (i < line.size() && line[i] != '}') {
      if (line[i] == ',' || line[i] == ' ') {
        ++i;
        continue;
      }
      // Here i is at the key's opening quote. In {"event":"eos"} that is 1 and keyEnd is 7, so the
      // key is "event"; i then moves to 9, the opening quote of the value.
      const std::size_t keyEnd = line.find('"', i + 1);
      const std::string key = line.substr(i + 1, keyEnd - i - 1);
      i = keyEnd + 2;  // past the quote and the colon
      std::string value;
      // A string value is stored without its quotes, so it looks the same as a number: callers
      // compare "1" with either form.
      if (line[i] == '"') {
        const std::size_t end = line.find('"', i + 1);
        value = line.substr(i + 1, end - i - 1);
        i = end + 1;
      } else if (line[i] == '{' || line[i] == '[') {
        // Finds the end of a nested value by counting brackets. Those inside quoted text do not
        // count, or a brace in a name would end the value too early.
        int depth = 0;
        bool quoted = false;
        for (; i < line.size(); ++i) {
          const char c = line[i];
          if (quoted) {
            // Skips the character after a backslash, so that an escaped quote does not end the
            // string.
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
          } else if (c == '"') {
            quoted = true;
          } else if (c == '{' || c == '[') {
            ++depth;
          } else if ((c == '}' || c == ']') && --depth == 0) {
            // The break leaves out the loop's own step, so the closing bracket is passed here;
            // otherwise the outer loop would stop at it or take it for a key.
            ++i;
            break;
          }
        }
        // The content is dropped but the key stays, so count() still tells that it was present.
        value = "{}";
      } else {
        // Numbers and null run up to the next comma or the closing brace and are stored as
        // written: "20000000", "null".
        const std::size_t end = line.find_first_of(",}", i);
        value = line.substr(i, end - i);
        i = end;
      }
      object[key] = value;
    }
    lines.push_back(std::move(object));
  }
  return lines;
}

// One frame or sample. Size and checksum stay the text that mkvsplit printed, as they are only
// tested for equality; the start time is turned into a number.
struct Payload {
  long long start;
  std::string size;
  std::string crc32;
};

// What the play output says of one pin. The entries of samples and flags are added together, so
// one index names the same sample in both.
struct PinRecord {
  std::string track;
  std::vector<Payload> samples;
  std::vector<std::string> flags;
  int newSegments = 0;
  int eos = 0;
  // True while the latest event of the pin, its summary aside, is the end of stream.
  bool eosLast = false;
};

// An empty result means that the file is not there, and callers skip it.
std::string CorpusFile(const char* name) { return nvtest::ExistingCorpusFile(name); }

// What a pin sends besides the frames of its track, or sends in another form.
struct PinExpectation {
  // Matched against the pin name in the play output; a pin without an entry gets the defaults
  // below.
  const char* pin;
  int headerSamples = 0;       // Vorbis header packets as samples of their own, ahead of the frames
  bool convertedText = false;  // text subtitles go out as UTF-16: only count and times compare
};

// Compares size and checksum in order and leaves the start times out, since laced frames may be
// timed differently by the two commands.
bool SamePayloads(const std::vector<Payload>& a, const std::vector<Payload>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size != b[i].size || a[i].crc32 != b[i].crc32) return false;
  }
  return true;
}

// Runs play and frames on one file, collects the frames by track and the events by pin, then
// compares each pin with its track. The file must hold no characters special to the shell, as it
// goes into the command line unquoted.
void ComparePlayWithFrames(const std::string& file, const std::vector<PinExpectation>& expectations = {}) {
  const RunResult play = Mkvsplit("play --json " + file);
  ASSERT_EQ(play.status, 0) << play.err;
  const RunResult frames = Mkvsplit("frames --json " + file);
  ASSERT_EQ(frames.status, 0) << frames.err;

  // Frames of a track stay in the order printed, which the comparison by index below relies on.
  std::map<std::string, std::vector<Payload>> byTrack;
  for (const JsonLine& line : ParseJsonLines(frames.out)) {
    // Checked before the other keys are read, because at() throws when a line lacks the key.
    if (line.at("event") != "frame") continue;
    byTrack[line.at("track")].push_back({std::stoll(line.at("start")), line.at("size"), line.at("crc32")});
  }

  std::map<std::string, PinRecord> pins;
  std::vector<std::string> order;
  for (const JsonLine& line : ParseJsonLines(play.out)) {
    const std::string& event = line.at("event");
    const std::string& name = line.at("pin");
    PinRecord& pin = pins[name];
    // Any event but the summary clears the mark, and the end of stream sets it again further down.
    // A sample after the end of stream therefore leaves it false.
    if (event != "summary") pin.eosLast = false;
    if (event == "pin") {
      pin.track = line.at("track");
      order.push_back(name);
      EXPECT_EQ(line.count("error"), 0u) << name << " did not connect";
    } else if (event == "sample") {
      pin.samples.push_back({std::stoll(line.at("start")), line.at("size"), line.at("crc32")});
      pin.flags.push_back(line.at("flags"));
    } else if (event == "newsegment") {
      ++pin.newSegments;
      // Checked while the events are read, as the record keeps a count of segments but not their
      // place among the samples.
      EXPECT_TRUE(pin.samples.empty()) << name << ": NewSegment comes before the first sample";
    } else if (event == "eos") {
      ++pin.eos;
      pin.eosLast = true;
    }
  }
  // With no pins the loop below would not run and the comparison would pass without having checked
  // anything.
  ASSERT_FALSE(order.empty()) << play.out;

  for (const std::string& name : order) {
    SCOPED_TRACE("pin " + name);
    PinRecord& pin = pins[name];
    // Starts from the defaults, no header samples and no conversion, and is replaced by the
    // caller's entry for this pin if there is one.
    PinExpectation expect{name.c_str()};
    for (const PinExpectation& e : expectations) {
      if (name == e.pin) expect = e;
    }
    EXPECT_EQ(pin.newSegments, 1);
    EXPECT_EQ(pin.eos, 1);
    EXPECT_TRUE(pin.eosLast) << "end of stream comes last";
    // The iterators below are moved forward by this number, so a pin with fewer samples has to
    // stop here.
    ASSERT_GE(pin.samples.size(), static_cast<std::size_t>(expect.headerSamples));
    for (int h = 0; h < expect.headerSamples; ++h) {
      EXPECT_NE(pin.flags[h].find('S'), std::string::npos) << "header packet " << h;
    }
    // Takes the header samples off the front so that samples and frames share an index: with 3
    // Vorbis headers, the pin's sample 3 is compared with frame 0.
    const std::vector<Payload> samples(pin.samples.begin() + expect.headerSamples, pin.samples.end());
    const std::vector<std::string> flags(pin.flags.begin() + expect.headerSamples, pin.flags.end());

    std::string track = pin.track;
    if (track == "0") {
      // mkvsplit could not tell the pin's track among tracks of equal types: it must carry the
      // frames of one of them.
      for (const auto& [number, payloads] : byTrack) {
        // The search goes on after a match, so of several equal tracks the last in key order is
        // used. Payloads have to agree exactly, which a pin with converted text could not meet;
        // such a pin needs its track number in the output.
        if (SamePayloads(payloads, samples)) track = number;
      }
      ASSERT_NE(track, "0") << "no track has the pin's payloads";
    }
    // An unknown track number makes an empty entry here, which the next line reports.
    const std::vector<Payload>& expected = byTrack[track];
    ASSERT_FALSE(expected.empty()) << "frames lists track " << track;
    // Lost or extra samples stop the test before the loop indexes both lists.
    ASSERT_EQ(samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      if (!expect.convertedText) {
        EXPECT_EQ(samples[i].size, expected[i].size);
        EXPECT_EQ(samples[i].crc32, expected[i].crc32);
      }
      // The first frame of a block starts at the block's time; laced frames after it are spread
      // over the block's interval.
      if (i == 0 || expected[i].start != expected[i - 1].start) {
        EXPECT_EQ(samples[i].start, expected[i].start);
      }
      // The sync mark has to be the first letter of the flags, as in "S" or "S,D".
      EXPECT_EQ(flags[i].find('S'), 0u) << "every sample is a sync point";
    }
    // Goes over the full list, headers included: on a pin with Vorbis headers the discontinuity
    // belongs to the first header packet, not to the first frame.
    for (std::size_t i = 0; i < pin.flags.size(); ++i) {
      EXPECT_EQ(pin.flags[i].find('D') != std::string::npos, i == 0) << "only the first sample is a discontinuity";
    }
  }
}

// Compares play with frames for a range of codecs, laced audio, another timescale and a file
// without cues. Files that are not in the corpus are passed over, and the test counts as skipped
// only if none was found.
TEST(MkvsplitPlay, MatchesTheEngineOnCorpusFiles) {
  if (std::getenv("NV_CORPUS_DIR") == nullptr) GTEST_SKIP() << "NV_CORPUS_DIR not set";
  // A Vorbis stream opens with three header packets: identification, comment and setup.
  const PinExpectation vorbis{"Audio", 3};
  const PinExpectation text{"Subtitle", 0, true};
  struct Row {
    const char* file;
    std::vector<PinExpectation> pins;
  };
  const Row rows[] = {
      {"h264_aac.mkv", {}},    {"h264_aac_mkvmerge.mkv", {}}, {"vp8_vorbis.webm", {vorbis}}, {"mpeg2_ac3.mkv", {}},
      {"no_cues.mkv", {}},     {"laced_audio.mkv", {}},       {"timescale.mkv", {}},        {"subtitles.mkv", {text}},
      {"multi_audio.mkv", {}}, {"big_tracks.mkv", {text}},
  };
  int played = 0;
  for (const Row& row : rows) {
    const std::string file = CorpusFile(row.file);
    if (file.empty()) continue;
    SCOPED_TRACE(row.file);
    ComparePlayWithFrames(file, row.pins);
    ++played;
  }
  // Without this a corpus folder with none of the listed files would count as a pass.
  if (played == 0) GTEST_SKIP() << "no corpus files in NV_CORPUS_DIR";
}

// Frames larger than the pin's buffers (a 1080p picture gets 1 MiB, audio 200 KiB) from both
// muxers, laced and not: every frame reaches the pin, whose buffers are sized at connection from
// the largest frame the open met in the first Cluster (the trace says so).
TEST(MkvsplitPlay, FramesLargerThanThePinBuffers) {
  if (!nvtest::ToolsInstalled({"ffmpeg", "mkvmerge", "flock"})) GTEST_SKIP() << "ffmpeg or mkvmerge missing";
  const std::string folder = nvtest::MakeMediaInCorpus("tests/module/make_large_frames.sh", "large_frames");
  if (folder.empty()) GTEST_SKIP() << "no corpus folder (NV_CORPUS_DIR)";
  for (const char* name : {"h264_crf1.mkv", "h264_crf1_mkvmerge.mkv", "pcm_large.mkv", "pcm_large_mkvmerge.mkv"}) {
    SCOPED_TRACE(name);
    const std::string file = folder + "/" + name;
    ComparePlayWithFrames(file);
    // A second run at trace level 3: the comparison alone shows that the frames arrived, while the
    // trace tells that the buffers were sized in advance and that no drop was reported.
    const RunResult traced = Mkvsplit("play " + file + " --trace 3");
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_NE(traced.err.find("buffers sized at connection for a frame of "), std::string::npos) << traced.err;
    EXPECT_EQ(traced.err.find("frame dropped"), std::string::npos) << traced.err;
  }
}

// The one full comparison that needs no corpus folder. The subtitle pin converts its text, so its
// sizes and checksums are left out.
TEST(MkvsplitPlay, TheSample) {
  ComparePlayWithFrames(NV_SOURCE_DIR "/samples/sample.mkv", {{"Subtitle", 0, true}});
}

// Checks the text form of the output, first the summary and then the events that --packets adds.
TEST(MkvsplitPlay, TextOutput) {
  const std::string sample = NV_SOURCE_DIR "/samples/sample.mkv";
  const RunResult summary = Mkvsplit("play " + sample);
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("pin Video track="), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("  type 1: major=MEDIATYPE_Video"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("summary pin=Video track="), std::string::npos) << summary.out;
  EXPECT_EQ(summary.out.find("sample pin="), std::string::npos) << "events only with --packets";
  // An exact comparison, so a warning or trace line on a plain run fails here too.
  EXPECT_EQ(summary.err, "") << "no progress line when stderr is no terminal";

  const RunResult packets = Mkvsplit("play --packets " + sample);
  ASSERT_EQ(packets.status, 0) << packets.err;
  EXPECT_NE(packets.out.find("newsegment pin=Video start=0 stop="), std::string::npos) << packets.out;
  EXPECT_NE(packets.out.find("sample pin=Video track="), std::string::npos);
  // The first sample of a pin is a sync point and a discontinuity at once, and the flags are
  // printed in that order.
  EXPECT_NE(packets.out.find(" flags=S,D crc32="), std::string::npos);
  // The line breaks on both sides make sure that the event is a line of its own with nothing after
  // the pin name.
  EXPECT_NE(packets.out.find("\neos pin=Video\n"), std::string::npos);
}

// The progress line: on a terminal, once a play has run for a second, with the position, the
// length and the rate; none for a short play, none beside --json.
TEST(MkvsplitPlay, ProgressOnlyOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
  const char* corpus = std::getenv("NV_CORPUS_DIR");
  const std::string sample = NV_SOURCE_DIR "/samples/sample.mkv";
  const std::string longFile = corpus != nullptr ? std::string(corpus) + "/long.mkv" : std::string();
  if (longFile.empty() || !std::filesystem::exists(longFile)) GTEST_SKIP() << "no long.mkv in the test media";
#ifndef NV_TEST_HOOKS
  GTEST_SKIP() << "a play that lasts a second needs the test builds' read latency (NV_TEST_HOOKS)";
#endif
  // script gives mkvsplit a terminal for its stderr; standard output goes to a file.
  const std::string out = nvtest::ProcessTempPath("mkvsplit_tty_out", ".txt");
  const std::string terminal = nvtest::ProcessTempPath("mkvsplit_tty_terminal", ".txt");
  const auto onTerminal = [&](const std::string& args, const std::string& environment = std::string()) {
    std::remove(out.c_str());
    std::remove(terminal.c_str());
    const std::string command = "script -qec '" + environment + NV_MKVSPLIT_PATH " play " + args + " >" + out +
                                "' /dev/null >" + terminal + " 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return ReadTextFile(terminal);
  };
  // The long file, read with a millisecond per read (the test builds' slow storage) and played
  // over again by seeks back, runs for well over a second: unpaced, the reading runs at the
  // speed of the page cache.
  const std::string replays = " --seek-at 20:0,21:0,22:0,23:0,23.5:0";
  const std::string shown = onTerminal(longFile + replays, "NV_TEST_READ_LATENCY_US=1000 ");
  EXPECT_NE(shown.find("\rplaying 00:00:"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" / 00:00:24.086, "), std::string::npos) << shown;
  EXPECT_NE(shown.find("x real time, "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[K"), std::string::npos) << "the line is cleared at the end";
  EXPECT_EQ(shown.find("summary"), std::string::npos) << "nothing else goes to the terminal";
  EXPECT_NE(ReadTextFile(out).find("summary pin=Video"), std::string::npos);
  EXPECT_EQ(onTerminal(longFile + replays + " --json"), "") << "no progress beside JSON";
  EXPECT_EQ(onTerminal(sample), "") << "a short play shows none";
  std::remove(out.c_str());
  std::remove(terminal.c_str());
}

// Plays the sample whole and from second 2 to second 4, then compares the segment times and the
// sample counts of the two runs.
TEST(MkvsplitPlay, StartAndStopReachThePins) {
  const std::string sample = NV_SOURCE_DIR "/samples/sample.mkv";
  const RunResult whole = Mkvsplit("play --json " + sample);
  const RunResult part = Mkvsplit("play --json --start 2 --stop 4 " + sample);
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(part.status, 0) << part.err;
  std::map<std::string, int> samples;
  // Counts the samples of each pin: the comparison adds 1 for a sample line and 0 for other
  // events.
  for (const JsonLine& line : ParseJsonLines(whole.out)) samples[line.at("pin")] += line.at("event") == "sample";
  int segments = 0;
  for (const JsonLine& line : ParseJsonLines(part.out)) {
    if (line.at("event") == "newsegment") {
      ++segments;
      // Times are in units of 100 nanoseconds, so 2 seconds are 2 x 10,000,000 and 4 seconds are
      // 40,000,000.
      EXPECT_EQ(line.at("start"), "20000000") << line.at("pin");
      EXPECT_EQ(line.at("stop"), "40000000") << line.at("pin");
    }
    if (line.at("event") == "summary") {
      // The summary's own count is compared with the samples counted in the full run. A pin that
      // the full run did not have would count as 0 there and fail.
      EXPECT_LT(std::stoi(line.at("samples")), samples[line.at("pin")]) << line.at("pin");
      EXPECT_EQ(line.at("eos"), "1");
    }
  }
  EXPECT_EQ(segments, 3) << "one per pin";
}

TEST(MkvsplitPlay, NoSubtitles) {
  const std::string sample = NV_SOURCE_DIR "/samples/sample.mkv";
  const RunResult with = Mkvsplit("play " + sample);
  const RunResult without = Mkvsplit("play --no-subtitles " + sample);
  ASSERT_EQ(with.status, 0) << with.err;
  ASSERT_EQ(without.status, 0) << without.err;
  ASSERT_NE(with.out.find("pin Subtitle"), std::string::npos) << "the sample has a subtitle track";
  EXPECT_EQ(without.out.find("Subtitle"), std::string::npos) << without.out;
  // The other pins play as before.
  EXPECT_EQ(without.out, with.out.substr(0, with.out.find("pin Subtitle")));
}

TEST(MkvsplitPlay, ExitStatusAndErrors) {
  const std::string sample = NV_SOURCE_DIR "/samples/sample.mkv";
  const std::string missing = ::testing::TempDir() + "no_such_file.mkv";
  struct Row {
    std::string args;
    int status;
    std::string err;  // the start of stderr, or empty to ignore
  };
  const Row rows[] = {
      {"play", 2, "mkvsplit play: FILE is missing\n('mkvsplit help play' describes the options)\n"},
      {"play " + sample + " --packets --json", 2, "mkvsplit play: --packets and --json: one listing at a time\n"},
      {"play " + sample + " --rate 0", 2, "mkvsplit play: --rate: 0 is not above 0\n"},
      {"play " + sample + " --rate fast", 2, "mkvsplit play: --rate: 'fast' is not a number"},
      {"play " + sample + " --start", 2, "mkvsplit play: --start: the value is missing (a time ("},
      {"play " + sample + " --start -1", 2, "mkvsplit play: --start: '-1' is not a time (seconds, or [HH:]MM:SS[.mmm])\n"},
      {"play " + sample + " --start 2 --stop 1", 2, "mkvsplit play: --stop: 1 s lies before --start (2 s)\n"},
      {"play " + sample + " --start 1:00:00", 2, "mkvsplit play: --start: 3600 s lies past the end of " + sample},
      {"play " + sample + " --trace x", 2, "mkvsplit play: --trace: 'x' is not a trace level"},
      {"play " + sample + " --bogus", 2, "mkvsplit play: --bogus: not an option of play"},
      {"play " + sample + " " + sample, 2, "mkvsplit play: '" + sample + "': a second FILE"},
      {"play -- -no-such.mkv", 1, "mkvsplit: cannot open -no-such.mkv: E_FAIL (0x80004005): no such file\n"},
      {"play " + missing, 1, "mkvsplit: cannot open " + missing + ": E_FAIL (0x80004005): no such file\n"},
      {"play " + sample + " --module /nonexistent/module.so", 1,
       "mkvsplit: cannot load the splitter (/nonexistent/module.so): "},
  };
  for (const Row& row : rows) {
    const RunResult run = Mkvsplit(row.args);
    EXPECT_EQ(run.status, row.status) << row.args << "\n" << run.err;
    if (!row.err.empty()) {
      EXPECT_EQ(run.err.substr(0, row.err.size()), row.err) << row.args;
    }
  }
}

// Level 4 shows the creation of the splitter but not the lines for single video frames; level 5
// adds those.
TEST(MkvsplitPlay, TraceLinesOnStderr) {
  const std::string sample = NV_SOURCE_DIR "/samples/sample.mkv";
  const RunResult four = Mkvsplit("play " + sample + " --trace 4");
  ASSERT_EQ(four.status, 0) << four.err;
  EXPECT_NE(four.err.find(": Create Splitter\n"), std::string::npos) << four.err;
  EXPECT_EQ(four.err.find("ProcessVideoTrack"), std::string::npos);
  const RunResult five = Mkvsplit("play " + sample + " --trace 5");
  ASSERT_EQ(five.status, 0) << five.err;
  EXPECT_NE(five.err.find("ProcessVideoTrack: ClusterTimeCode = "), std::string::npos);
  EXPECT_EQ(five.out, four.out) << "tracing changes nothing of the playback";
}

// Takes the registration commands through a full cycle on a store of its own. The steps build on
// each other: each listing shows what the command before it left in the store.
TEST(MkvsplitRegistration, RegisterListUnregister) {
  const std::string store = nvtest::ProcessTempPath("mkvsplit_registry_test");
  std::remove(store.c_str());
  // The quotes belong to the shell command, so a store path with blanks stays one value.
  const std::string env = "NV_COM_REGISTRY='" + store + "'";

  // Without --registered the module is registered for the run alone: the user's store is not made.
  RunResult run = Mkvsplit(std::string("play ") + NV_SOURCE_DIR "/samples/sample.mkv", env);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(store));
  EXPECT_FALSE(std::filesystem::exists(store + ".lock"));

  run = Mkvsplit("filters", env);
  ASSERT_EQ(run.status, 0) << run.err;
  // A store that does not exist is listed as empty and is no error.
  EXPECT_EQ(run.out, "no filters registered in " + store + "\n");

  run = Mkvsplit("register", env);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("registered ") + NV_MODULE_PATH + " in " + store + "\n");

  run = Mkvsplit("filters", env);
  ASSERT_EQ(run.status, 0) << run.err;
  // The complete listing, compared character by character. Flags without a set bit are printed as
  // "-", and a type without a known name appears as its GUID in braces or as a tag.
  const std::string expected = std::string("filter {58DBF268-84B8-476E-B598-6C6DEA43DECC} \"Norvane MKV Splitter\" "
                                           "merit=0x00600001 module=") + NV_MODULE_PATH + "\n"
                               "  pin \"Input\" flags=- instances=0\n"
                               "    type major={E436EB83-524F-11CE-9F53-0020AF0BA770} subtype=GUID_NULL\n"
                               "  pin \"Audio\" flags=output,zero instances=0\n"
                               "    type major=MEDIATYPE_Audio subtype=TAG:0x0050\n"
                               "    type major=MEDIATYPE_Audio subtype={E436EB80-524F-11CE-9F53-0020AF0BA770}\n"
                               "  pin \"Video\" flags=output,zero instances=0\n"
                               "    type major=MEDIATYPE_Video subtype=MEDIASUBTYPE_MPEG1Payload\n";
  EXPECT_EQ(run.out, expected);

  // A registered module plays as a player finds it: by its registration.
  run = Mkvsplit(std::string("play --registered ") + NV_SOURCE_DIR "/samples/sample.mkv", env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("summary pin=Video"), std::string::npos);

  run = Mkvsplit("unregister", env);
  ASSERT_EQ(run.status, 0) << run.err;
  run = Mkvsplit("filters", env);
  EXPECT_EQ(run.out, "no filters registered in " + store + "\n");
  run = Mkvsplit(std::string("play --registered ") + NV_SOURCE_DIR "/samples/sample.mkv", env);
  // The same command worked while the module was registered, so the failure shows that
  // --registered uses the store and does not fall back to the module's own path.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "mkvsplit: cannot load the splitter (registered): REGDB_E_CLASSNOTREG (0x80040154)\n");

  // A module named by a relative path is registered by its absolute path, taken against the
  // folder mkvsplit runs in, and a play from there loads it.
  const std::filesystem::path module(NV_MODULE_PATH);
  // Starts two levels above the module file: for /build/module/x.so the command runs in /build and
  // the relative path is module/x.so. The assignment follows the "&&" so that it applies to
  // mkvsplit and not to cd.
  const std::string inFolder = "cd '" + module.parent_path().parent_path().string() + "' && " + env;
  const std::string relative = (module.parent_path().filename() / module.filename()).string();
  run = Mkvsplit("register --module " + relative, inFolder);
  ASSERT_EQ(run.status, 0) << run.err;
  // The message shows the absolute path although a relative one was given.
  EXPECT_EQ(run.out, std::string("registered ") + NV_MODULE_PATH + " in " + store + "\n");
  // Removes the registration before the play below, so that the module can be found there only
  // through the relative path.
  run = Mkvsplit("unregister --module " + relative, inFolder);
  ASSERT_EQ(run.status, 0) << run.err;
  run = Mkvsplit(std::string("play ") + NV_SOURCE_DIR "/samples/sample.mkv --module " + relative, inFolder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("summary pin=Video"), std::string::npos);

  run = Mkvsplit("register --module /nonexistent/module.so", env);
  EXPECT_EQ(run.status, 1);
  // Searching backwards from position 0 finds the text only at the very start, so this tests how
  // the message begins.
  EXPECT_EQ(run.err.rfind("mkvsplit: cannot load /nonexistent/module.so: ", 0), 0u) << run.err;
  // The store and the lock file beside it are both removed, so the next run starts without them.
  std::remove(store.c_str());
  std::remove((store + ".lock").c_str());
}

}  // namespace
