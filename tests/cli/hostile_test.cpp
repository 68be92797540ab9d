// mkvsplit on inputs made to hurt it: files that are no regular file, counts and claims far
// beyond what the file holds. Each command must end within a bound, with the cause in words or
// with what is intact, and never show a value the file does not hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ebml_writer.h"
#include "tests/support/matroska_file.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using nvtest::Bytes;

const std::string kMkvsplit = NV_MKVSPLIT_PATH;
const std::string kSample = NV_SOURCE_DIR "/samples/sample.mkv";
// Every command here must have ended by then; a hang is killed and reported as one.
const std::string kBound = "timeout -s KILL 60 ";

class MkvsplitHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = nvtest::MakeTempDir("nv_hostile");
    ASSERT_FALSE(m_dir.empty());
  }
  void TearDown() override { nvtest::RemoveTempDir(m_dir); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = m_dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  nvtest::CommandResult Info(const std::string& path) {
    return nvtest::RunCaptured(kBound + kMkvsplit + " info " + path, "mkvsplit");
  }
  std::string m_dir;
};

// A named pipe (with no writer, and with one holding it open with data in it) and a device
// are refused at once: no regular file, no length, no random access.
TEST_F(MkvsplitHostile, NoRegularFileIsRefusedAtOnce) {
  const std::string fifo = m_dir + "/pipe.mkv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Row {
    std::string file;
    bool writer;
  };
  for (const Row& row : {Row{fifo, false}, Row{fifo, true}, Row{"/dev/zero", false}}) {
    for (const char* command : {"info", "play", "frames"}) {
      SCOPED_TRACE(std::string(command) + " " + row.file + (row.writer ? " (a writer)" : ""));
      // A writer that holds the pipe open with the start of a file in it (opened for reading and
      // writing, which never waits for the other side).
      int writer = -1;
      if (row.writer) {
        writer = ::open(row.file.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        std::ifstream in(kSample, std::ios::binary);
        char head[4096] = {};
        in.read(head, sizeof head);
        ASSERT_EQ(::write(writer, head, sizeof head), static_cast<ssize_t>(sizeof head));
      }
      const auto start = std::chrono::steady_clock::now();
      const auto run = nvtest::RunCaptured(kBound + kMkvsplit + " " + command + " " + row.file, "mkvsplit");
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (writer >= 0) ::close(writer);
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find("mkvsplit: cannot open " + row.file + ": E_FAIL (0x80004005): "), std::string::npos)
          << run.err;
      EXPECT_LT(seconds, 10.0);
    }
  }
}

// 20,000 sibling chapters: info lists every one, in time linear in their count.
TEST_F(MkvsplitHostile, ManyChaptersTakeLinearTime) {
  constexpr int kChapters = 20000;
  nvtest::EbmlWriter w;
  w.Open(MkvId::Chapters).Open(0x45B9 /* EditionEntry */).Uint(0x45BC /* EditionUID */, 1);
  for (int i = 0; i < kChapters; ++i) {
    w.Open(0xB6 /* ChapterAtom */)
        .Uint(0x73C4 /* ChapterUID */, static_cast<std::uint64_t>(i) + 1)
        .Uint(0x91 /* ChapterTimeStart */, static_cast<std::uint64_t>(i) * 1000000)
        .Open(0x80 /* ChapterDisplay */)
        .String(0x85 /* ChapString */, "Chapter " + std::to_string(i))
        .Close()
        .Close();
  }
  w.Close().Close();
  nvtest::MatroskaFileSpec fileSpec = nvtest::MinimalFileSpec();
  fileSpec.beforeClusters = w.bytes();
  const std::string file = Write("chapters.mkv", nvtest::BuildMatroskaFile(fileSpec));
  const auto start = std::chrono::steady_clock::now();
  const auto run = Info(file);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Chapter 19999"), std::string::npos);
  // Linear is well under a second; a copy of the list per marker query took most of a minute.
  EXPECT_LT(seconds, 10.0);
}

// The file's one audio track: Opus with the given CodecPrivate (none when empty).
Bytes OpusFile(const Bytes& head, std::uint64_t channels = 2) {
  nvtest::MatroskaFileSpec fileSpec = nvtest::MinimalFileSpec();
  fileSpec.tracks[1].codecId = "A_OPUS";
  fileSpec.tracks[1].codecPrivate = head;
  fileSpec.tracks[1].channels = channels;
  return nvtest::BuildMatroskaFile(fileSpec);
}

// An OpusHead: magic, version 1, channels, pre-skip 312, 48 kHz, gain 0, family, then the rest.
Bytes OpusHead(std::uint8_t channels, std::uint8_t family, const Bytes& rest = {}) {
  Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, family};
  for (const std::uint8_t byte : rest) head.push_back(byte);
  return head;
}

// An OpusHead that does not hold what it claims refuses its track (no Audio pin, none chosen);
// a sound one (stereo, 5.1 with its table) gets its pin.
TEST_F(MkvsplitHostile, OpusHeadIsChecked) {
  struct Row {
    const char* what;
    Bytes head;
    bool accepted;
  };
  Bytes eightBytes = OpusHead(2, 0);
  eightBytes.resize(8);
  Bytes version16 = OpusHead(2, 0);
  version16[8] = 0x10;
  const Row rows[] = {
      {"stereo, family 0", OpusHead(2, 0), true},
      {"5.1, family 1 with its table", OpusHead(6, 1, {4, 2, 0, 4, 1, 2, 3, 5}), true},
      {"255 channels, a 2-byte table", OpusHead(255, 255, {1, 0}), false},
      {"0 channels", OpusHead(0, 0), false},
      {"an 8-byte head", eightBytes, false},
      {"3 channels in family 0", OpusHead(3, 0), false},
      {"family 1, table cut short", OpusHead(6, 1, {4, 2, 0, 4}), false},
      {"family 1, a channel of a stream that is not there", OpusHead(2, 1, {1, 0, 0, 7}), false},
      {"family 1, more coupled than streams", OpusHead(2, 1, {1, 2, 0, 1}), false},
      {"another major version", version16, false},
      {"4 channels, family 3 with its demixing matrix", OpusHead(4, 3, [] {
         Bytes rest = {2, 2};
         rest.resize(2 + 2 * 4 * 4, 0);
         return rest;
       }()),
       true},
      {"family 3, its matrix cut short", OpusHead(4, 3, {2, 2, 0, 0}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto run = Info(Write("opus.mkv", OpusFile(row.head)));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("pin Audio") != std::string::npos, row.accepted) << run.out;
  }
}

// TrackNumbers a track record cannot hold (2^32 and above) refuse their track instead of being
// listed as another number; the file's other tracks play.
TEST_F(MkvsplitHostile, TrackNumberBeyondThirtyTwoBitsIsRefused) {
  for (const std::uint64_t number : {std::uint64_t{0xFFFFFFFFFFFFFFFF}, std::uint64_t{0x100000000},
                                     std::uint64_t{0x100000002}}) {
    SCOPED_TRACE(number);
    nvtest::MatroskaFileSpec fileSpec = nvtest::MinimalFileSpec();
    fileSpec.tracks[1].number = number;
    const auto run = Info(Write("number.mkv", nvtest::BuildMatroskaFile(fileSpec)));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("4294967295"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("track 2"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("track 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("pin Video"), std::string::npos) << run.out;
  }
}

// A Void of 4 GiB (a sparse file) before the first Cluster: the open steps over it with one
// seek, reading only the header after it, and the file plays as without it. Bytes read are
// counted by strace over the whole process; without strace only the output is checked.
TEST_F(MkvsplitHostile, HugeVoidIsSteppedOver) {
  constexpr std::uint64_t kVoid = 4ull << 30;
  nvtest::MatroskaFileSpec fileSpec = nvtest::MinimalFileSpec();
  fileSpec.unknownSegmentSize = true;
  fileSpec.cues = false;
  nvtest::EbmlWriter w;
  w.Header(EbmlId::Void, kVoid);
  fileSpec.beforeClusters = w.bytes();
  nvtest::MatroskaFileLayout layout;
  const Bytes bytes = nvtest::BuildMatroskaFile(fileSpec, &layout);
  ASSERT_FALSE(layout.clusterPositions.empty());
  const std::size_t split = static_cast<std::size_t>(layout.clusterPositions[0]);
  const std::string file = m_dir + "/void.mkv";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(split));
    out.seekp(static_cast<std::streamoff>(split + kVoid));
    out.write(reinterpret_cast<const char*>(bytes.data() + split), static_cast<std::streamsize>(bytes.size() - split));
  }
  const bool traced = nvtest::RunCaptured("strace -f -qq -o /dev/null true", "strace").status == 0;
  const std::string log = nvtest::ProcessTempPath("nv_hostile_strace", ".txt");
  for (const char* command : {"info", "play"}) {
    SCOPED_TRACE(command);
    const std::string trace = traced ? "strace -f -qq -e trace=pread64,read -o " + log + " " : "";
    const auto run = nvtest::RunCaptured("ASAN_OPTIONS=${ASAN_OPTIONS}${ASAN_OPTIONS:+:}detect_leaks=0 " + kBound + trace +
                                             kMkvsplit + " " + command + " " + file,
                                         "mkvsplit");
    ASSERT_EQ(run.status, 0) << run.err;
    if (std::string(command) == "info") {
      EXPECT_NE(run.out.find("pin Video"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("pin Audio"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find("samples=4"), std::string::npos) << run.out;
    }
    if (!traced) continue;
    std::uint64_t read = 0;
    for (const std::string& line : nvtest::Lines(nvtest::ReadTextFile(log))) {
      const std::size_t equals = line.rfind(" = ");
      if (equals != std::string::npos && line.find("read") != std::string::npos) {
        read += std::strtoull(line.c_str() + equals + 3, nullptr, 10);
      }
    }
    // The libraries' own reads and the file's few kilobytes: far below the Void's 4 GiB.
    EXPECT_LT(read, 64u << 20);
  }
  std::remove(log.c_str());
}

// A first Cluster holding 56 MiB of frames, more than the open's largest window, of known and of
// unknown size: the file opens (the Cluster's children walked through the reader, to its end or,
// unknown, to the next top-level element) and every frame plays.
TEST_F(MkvsplitHostile, FirstClusterAboveTheWindowOpens) {
  for (const bool unknown : {false, true}) {
    SCOPED_TRACE(unknown ? "unknown size" : "known size");
    nvtest::MatroskaFileSpec fileSpec = nvtest::MinimalFileSpec();
    fileSpec.cues = false;
    fileSpec.clusters[0].unknownSize = unknown;
    fileSpec.clusters[0].blocks.clear();
    for (int i = 0; i < 56; ++i) {
      nvtest::BlockSpec block;
      block.track = 2;
      block.timecode = static_cast<std::int16_t>(i * 10);
      block.frames = {Bytes(1u << 20, static_cast<std::uint8_t>(i))};
      fileSpec.clusters[0].blocks.push_back(block);
    }
    const std::string file = Write("big.mkv", nvtest::BuildMatroskaFile(fileSpec));
    const auto info = Info(file);
    ASSERT_EQ(info.status, 0) << info.err;
    const auto play = nvtest::RunCaptured(kBound + kMkvsplit + " play " + file, "mkvsplit");
    ASSERT_EQ(play.status, 0) << play.err;
    // The 56 frames and the second Cluster's audio frame.
    EXPECT_NE(play.out.find("summary pin=Audio track=2 samples=57 "), std::string::npos) << play.out;
  }
}

}  // namespace
