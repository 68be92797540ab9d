// File open on real files written by independent muxers (ffmpeg, mkvmerge), checked against
// what mkvinfo and ffprobe report about the same files; the reading pattern of the open on a
// long file; truncated and damaged copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "matroska/codec_id.h"
#include "matroska/cues.h"
#include "matroska/seekhead.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "tests/engine_open/open_helpers.h"
#include "tests/engine_open/oracle.h"
#include "tests/support/matroska_file.h"

namespace {

using enginetest::OpenBytes;
using oracle::CorpusPath;

// Loads a corpus file, or skips the test when the corpus has not been made.
#define LOAD_CORPUS_FILE(bytes, name)                                                        \
  const std::string bytes##Path = CorpusPath(name);                                          \
  if (oracle::CorpusDir().empty() || !oracle::FileExists(bytes##Path)) {                     \
    GTEST_SKIP() << "no test media: run tests/corpus/make_corpus.sh (NV_CORPUS_DIR)";        \
  }                                                                                          \
  const std::vector<std::uint8_t> bytes = oracle::ReadFile(bytes##Path)

// A null pointer and a buffer without data both give the empty string, so an element the file
// lacks compares equal to a line the tool did not print. The value is read as a C string and ends
// at its first zero byte.
std::string Text(const ValueBuffer* value) {
  return value && value->data() ? std::string(value->c_str()) : std::string();
}

// Flattens the entries of all Tracks elements into one list, in list order, which the checks below
// match by index with the tools' reports. The pointers are borrowed: they are good only as long as
// the segment lives.
std::vector<const CTrackEntry*> AllTracks(const CSegment& segment) {
  std::vector<const CTrackEntry*> out;
  for (const CTracks* tracks : segment.m_tracksList) {
    for (const CTrackEntry* entry : tracks->m_entries) out.push_back(entry);
  }
  return out;
}

// Translates mkvinfo's word into the TrackType number stored in the file. A word not listed gives
// 0, which matches none of the three types, so the comparison fails rather than passing unnoticed.
std::uint64_t TrackTypeOf(const std::string& mkvinfoType) {
  if (mkvinfoType == "video") return 1;
  if (mkvinfoType == "audio") return 2;
  if (mkvinfoType == "subtitles") return 0x11;
  return 0;
}

std::uint64_t ExpectedCodec(const std::string& codecId) {
  struct Row {
    const char* codecId;
    std::uint64_t codec;
  };
  static const Row rows[] = {
      {"V_MPEG4/ISO/AVC", CODEC_AVC}, {"V_VP8", CODEC_VP8},       {"V_MPEG2", CODEC_MPEG2VIDEO},
      {"A_AAC", CODEC_AAC},           {"A_VORBIS", CODEC_VORBIS}, {"A_AC3", CODEC_AC3},
      {"A_MPEG/L3", CODEC_MP3},       {"S_TEXT/UTF8", CODEC_TEXT}, {"S_TEXT/ASS", CODEC_ASS},
  };
  for (const Row& row : rows) {
    if (codecId == row.codecId) return row.codec;
  }
  // A codec without a row is a failure of the test, not a silent 0. A corpus file with a new codec
  // therefore needs a row here first.
  ADD_FAILURE() << "no expected codec value for " << codecId;
  return 0;
}

// The first top-level element after the first Cluster that is not a Cluster: where the cluster
// data ends. The file length when the clusters run to the end.
std::uint64_t ExpectedScanEnd(const oracle::Mkvinfo& info, std::uint64_t fileLength) {
  // Elements ahead of the first Cluster are passed over. For Info, Tracks, Cluster, Cluster, Cues
  // the answer is the position of the Cues; for Tracks, Cluster, Cluster it is the file length.
  bool inClusters = false;
  for (const oracle::MkvinfoElement& e : info.topLevel) {
    if (e.name == "Cluster") {
      inClusters = true;
    } else if (inClusters) {
      return e.position;
    }
  }
  return fileLength;
}

// Expects an engine whose open succeeded, as the segment and the EBML header are dereferenced
// without a check. A failed ASSERT here returns from this helper alone; the caller still goes on
// to the ffprobe comparison.
void CheckAgainstMkvinfo(const std::string& name, const CMkvElementParser& engine,
                         std::uint64_t fileLength) {
  const oracle::Mkvinfo info = oracle::ReadMkvinfo(CorpusPath(name + ".mkvinfo.txt"));
  ASSERT_TRUE(info.loaded);
  const CSegment& segment = *engine.m_pSegment;

  EXPECT_EQ(Text(&engine.m_pEBML->m_docType), info.docType);

  ASSERT_NE(segment.m_pInfo, nullptr);
  // at() makes the scale and the duration mandatory: a report without them throws and fails the
  // test. Titles and application names go through infoText instead, where a missing line means an
  // empty string. strtoull stops at the first character that is not a digit.
  const std::uint64_t scale = std::strtoull(info.info.at("Timestamp scale").c_str(), nullptr, 10);
  EXPECT_EQ(segment.TimecodeScale(), scale);
  const double durationNs = static_cast<double>(oracle::ParseTimeNs(info.info.at("Duration")));
  // m_duration counts ticks of the timecode scale, so the product is in nanoseconds. The tolerance
  // is one tick: 1 ms for a scale of 1000000.
  EXPECT_NEAR(segment.m_pInfo->m_duration * static_cast<double>(scale), durationNs,
              static_cast<double>(scale));
  auto infoText = [&](const char* key) {
    auto it = info.info.find(key);
    return it == info.info.end() ? std::string() : it->second;
  };
  EXPECT_EQ(Text(segment.m_pInfo->Title()), infoText("Title"));
  EXPECT_EQ(Text(segment.m_pInfo->MuxingApp()), infoText("Multiplexing application"));
  EXPECT_EQ(Text(segment.m_pInfo->WritingApp()), infoText("Writing application"));

  const auto tracks = AllTracks(segment);
  // Fatal, because the loop indexes both lists with the same i.
  ASSERT_EQ(tracks.size(), info.tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(i));
    const CTrackEntry& t = *tracks[i];
    const oracle::MkvinfoTrack& o = info.tracks[i];
    EXPECT_EQ(t.m_trackNumber, o.Number("Track number"));
    EXPECT_EQ(t.m_trackUID, o.Number("Track UID"));
    EXPECT_EQ(t.m_trackType, TrackTypeOf(o.Get("Track type")));
    EXPECT_EQ(Text(t.CodecId()), o.Get("Codec ID"));
    EXPECT_EQ(t.m_codec, ExpectedCodec(o.Get("Codec ID")));
    // The second argument of Get and Number is what the engine must hold when mkvinfo has no such
    // line. Here and in the flags below, this checks the engine's defaults as well as the values
    // it parsed.
    EXPECT_EQ(Text(&t.m_language), o.Get("Language", "eng"));
    EXPECT_EQ(Text(t.Name()), o.Get("Name"));
    EXPECT_EQ(t.m_flagDefault, o.Number("\"Default track\" flag", 1));
    EXPECT_EQ(t.m_flagForced, o.Number("\"Forced display\" flag", 0));
    EXPECT_EQ(t.m_flagEnabled, o.Number("\"Enabled\" flag", 1));
    EXPECT_EQ(t.m_flagLacing, o.Number("\"Lacing\" flag", 0));
    if (o.Has("Default duration")) {
      EXPECT_EQ(t.m_defaultDuration, oracle::ParseTimeNs(o.Get("Default duration")));
    }
    if (o.Has("Codec's private data")) {
      ASSERT_NE(t.CodecPrivate(), nullptr);
      // Skipping five characters passes "size "; strtoull then reads 37 and stops at the space.
      const std::string text = o.Get("Codec's private data");  // "size 37 (...)"
      EXPECT_EQ(t.CodecPrivate()->length(), std::strtoull(text.c_str() + 5, nullptr, 10));
    } else {
      // A track without private data must have no buffer at all; an empty one would fail here.
      EXPECT_EQ(t.CodecPrivate(), nullptr);
    }
    if (o.Has("Video track")) {
      ASSERT_NE(t.m_pVideo, nullptr);
      EXPECT_EQ(t.m_pVideo->m_pixelWidth, o.Number("Pixel width"));
      EXPECT_EQ(t.m_pVideo->m_pixelHeight, o.Number("Pixel height"));
      EXPECT_EQ(t.m_pVideo->m_displayWidth, o.Number("Display width"));
      EXPECT_EQ(t.m_pVideo->m_displayHeight, o.Number("Display height"));
    } else {
      // The absence counts too: a track must not gain video settings that the file does not have.
      EXPECT_EQ(t.m_pVideo, nullptr);
    }
    if (o.Has("Audio track")) {
      ASSERT_NE(t.m_pAudio, nullptr);
      EXPECT_EQ(t.m_pAudio->m_samplingFrequency,
                std::strtod(o.Get("Sampling frequency", "8000").c_str(), nullptr));
      EXPECT_EQ(t.m_pAudio->m_channels, o.Number("Channels", 1));
      EXPECT_EQ(t.m_pAudio->m_bitDepth, o.Number("Bit depth", 0));
    } else {
      EXPECT_EQ(t.m_pAudio, nullptr);
    }
    // No file in this list uses a track encoding that the engine would have to refuse.
    EXPECT_TRUE(HasSupportedEncodings(&t));
  }

  EXPECT_EQ(static_cast<int>(segment.m_seekHeads.Count()), info.Count("Seek head"));
  // The segment keeps a list of Cues elements, while mkvinfo's figure is a total for the file, so
  // the points are summed over the list.
  int cuePoints = 0;
  for (const CCues* cues : segment.m_cuesList) cuePoints += static_cast<int>(cues->m_cuePoints.Count());
  EXPECT_EQ(cuePoints, info.cuePoints);

  const oracle::MkvinfoElement* firstCluster = info.First("Cluster");
  ASSERT_NE(firstCluster, nullptr);
  // The segment and the parser each hold the first Cluster's position, and both must agree with
  // mkvinfo. The parser's copy is signed, hence the cast. After an open the parser's current
  // Cluster is thus the first one.
  EXPECT_EQ(segment.m_llFirstClusterPosition, firstCluster->position);
  EXPECT_EQ(engine.m_llClusterPosition, static_cast<std::int64_t>(firstCluster->position));
  // The size held by the parser is that of the data without the element's header, which is why
  // dataSize is compared and not size.
  EXPECT_EQ(engine.m_llClusterSize, firstCluster->dataSize);
  ASSERT_FALSE(info.clusterTimestampsNs.empty());
  // Ticks times the scale give nanoseconds: a timecode of 320 at a scale of 1000000 is 320000000
  // ns.
  EXPECT_EQ(engine.m_llClusterTimecode * scale, info.clusterTimestampsNs[0]);
  EXPECT_EQ(segment.m_llScanEnd, ExpectedScanEnd(info, fileLength));
}

// A second opinion on the same open, from another tool. Streams and tracks are paired by index, so
// their counts have to match first.
void CheckAgainstFfprobe(const std::string& name, const CSegment& segment) {
  const oracle::Json probe = oracle::ReadJson(CorpusPath(name + ".ffprobe.json"));
  ASSERT_FALSE(probe.IsNull());
  const oracle::Json& streams = probe["streams"];
  const auto tracks = AllTracks(segment);
  ASSERT_EQ(streams.size(), tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    const CTrackEntry& t = *tracks[i];
    const oracle::Json& s = streams[i];
    const std::string kind = s["codec_type"].Str();
    // Any other kind of stream expects type 0, so a file with, say, a data stream fails here until
    // its type is added.
    EXPECT_EQ(t.m_trackType, kind == "video" ? 1u : kind == "audio" ? 2u : kind == "subtitle" ? 0x11u : 0u);
    if (t.m_pVideo) {
      EXPECT_EQ(t.m_pVideo->m_pixelWidth, static_cast<std::uint64_t>(s["width"].Num()));
      EXPECT_EQ(t.m_pVideo->m_pixelHeight, static_cast<std::uint64_t>(s["height"].Num()));
    }
    if (t.m_pAudio) {
      EXPECT_EQ(t.m_pAudio->m_samplingFrequency, s["sample_rate"].Num());
      EXPECT_EQ(t.m_pAudio->m_channels, static_cast<std::uint64_t>(s["channels"].Num()));
    }
    const oracle::Json& language = s["tags"]["language"];
    // ffprobe's tags are compared only where it reports them; the language of an untagged track is
    // covered by the "eng" default in the mkvinfo check.
    if (!language.IsNull()) {
      EXPECT_EQ(Text(&t.m_language), language.Str());
    }
    const oracle::Json& title = s["tags"]["title"];
    if (!title.IsNull()) {
      EXPECT_EQ(Text(t.Name()), title.Str());
    }
    EXPECT_EQ(t.m_flagDefault, static_cast<std::uint64_t>(s["disposition"]["default"].Num()));
    EXPECT_EQ(t.m_flagForced, static_cast<std::uint64_t>(s["disposition"]["forced"].Num()));
  }
  const oracle::Json& title = probe["format"]["tags"]["title"];
  if (!title.IsNull()) {
      EXPECT_EQ(Text(segment.m_pInfo->Title()), title.Str());
    }
  // StreamLength counts units of 100 ns, so dividing by 1e7 gives seconds: 100000000 becomes 10.0.
  // The two may differ by 2 ms.
  EXPECT_NEAR(static_cast<double>(segment.m_pInfo->StreamLength()) / 1e7,
              probe["format"]["duration"].Num(), 0.002);
}

class CorpusFile : public ::testing::TestWithParam<const char*> {};

// The parameter names three files in the corpus directory: the media file itself, and the same
// name with ".mkvinfo.txt" and ".ffprobe.json" added. A new entry in the list needs both reports
// next to it.
TEST_P(CorpusFile, OpensAsTheToolsReport) {
  const std::string name = GetParam();
  LOAD_CORPUS_FILE(bytes, name);
  auto f = OpenBytes(bytes);
  // Must be fatal, as the next two calls dereference the engine's results.
  ASSERT_EQ(f->hr, S_OK);
  CheckAgainstMkvinfo(name, *f->engine, bytes.size());
  CheckAgainstFfprobe(name, *f->Segment());
}

INSTANTIATE_TEST_SUITE_P(RealFiles, CorpusFile,
                         ::testing::Values("h264_aac.mkv", "h264_aac_mkvmerge.mkv", "vp8_vorbis.webm",
                                           "mpeg2_ac3.mkv", "no_cues.mkv", "big_tracks.mkv",
                                           "laced_audio.mkv", "timescale.mkv", "subtitles.mkv",
                                           "multi_audio.mkv", "long.mkv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           // Test names may hold only letters, digits and underscores, so
                           // "vp8_vorbis.webm" becomes "vp8_vorbis_webm". Two files must not end
                           // up with the same name after this. The cast is needed because isalnum
                           // is undefined for negative values.
                           for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// The open reads the head, a piece of the first Cluster's head (its children's headers), a window
// at the second Cluster and what follows the jump (the Cues): none of the clusters' data. Before
// the open read only headers there, it read both Clusters whole (about 6 MB of this 43 MB file).
TEST(CorpusOpen, ReadsTheHeadClusterHeadersAndTheCues) {
  LOAD_CORPUS_FILE(bytes, "long.mkv");
  const oracle::Mkvinfo info = oracle::ReadMkvinfo(CorpusPath("long.mkv.mkvinfo.txt"));
  std::vector<const oracle::MkvinfoElement*> clusters;
  for (const auto& e : info.topLevel) {
    // These pointers refer to elements of info.topLevel, so info has to stay alive and unchanged
    // for the rest of the test.
    if (e.name == "Cluster") clusters.push_back(&e);
  }
  const oracle::MkvinfoElement* cues = info.First("Cues");
  ASSERT_GE(clusters.size(), 4u);
  ASSERT_NE(cues, nullptr);
  // The loop below sorts reads by position and takes everything from the Cues on as one region;
  // that works only when no Cluster follows them.
  ASSERT_GT(cues->position, clusters.back()->position);
  // A first Cluster larger than the 1 MiB the open may read, so that reading it whole shows.
  ASSERT_GT(clusters[0]->size, 0x100000u);

  auto f = OpenBytes(bytes);
  ASSERT_EQ(f->hr, S_OK);
  EXPECT_EQ(f->Segment()->m_llScanEnd, cues->position);

  // Here size includes the element's header, so position plus size is the first byte after the
  // Cluster.
  const std::uint64_t firstEnd = clusters[0]->position + clusters[0]->size;
  std::uint64_t inFirstCluster = 0;
  int readsInFirstCluster = 0;
  for (const MemoryReaderRead& read : f->Reads()) {
    const std::uint64_t p = static_cast<std::uint64_t>(read.llPosition);
    const std::uint64_t n = static_cast<std::uint64_t>(read.lLength);
    // The lower bound is strict. A read starting exactly at the Cluster's first byte falls through
    // to the checks below and fails there: the Cluster's start is to come with the read of the
    // head, not with a read of its own.
    if (p > clusters[0]->position && p < firstEnd) {
      EXPECT_LE(n, CSegment::kWalkPiece) << "read at " << p;
      // A piece that ran over the end would fetch part of the next Cluster and count it as the
      // first one's.
      EXPECT_LE(p + n, firstEnd) << "read at " << p;
      inFirstCluster += n;
      ++readsInFirstCluster;
      continue;
    }
    // Outside the first Cluster a read may start at three places: the start of the file, the byte
    // after the first Cluster, or anywhere from the Cues on. A read inside any later Cluster fails
    // here.
    EXPECT_TRUE(p == 0 || p == firstEnd || p >= cues->position) << "read at " << p;
    // 0x10000 is a window of 64 KiB. From the Cues on, a read may take their whole size plus one
    // such window.
    EXPECT_LE(n, p >= cues->position ? cues->size + 0x10000 : 0x10000) << "read at " << p;
  }
  EXPECT_GT(inFirstCluster, 0u);
  // Over slow storage every read is a round trip: the head, one piece of the first Cluster, the
  // second Cluster's window, the Cues.
  EXPECT_EQ(readsInFirstCluster, 1);
  // Four reads are expected by the list above; the limit leaves room for a few more beyond the
  // Cues.
  EXPECT_LE(f->Reads().size(), 8u);
  const MemoryReaderStats stats = f->Stats();
  EXPECT_LE(static_cast<std::uint64_t>(stats.cbServed), 0x100000u);
  // The tighter bound, built from the places allowed above: 64 KiB of head, the piece of the first
  // Cluster, 64 KiB at the second, and the bytes from the Cues to the end of the file.
  EXPECT_LE(static_cast<std::uint64_t>(stats.cbServed),
            0x10000 + inFirstCluster + 0x10000 + (bytes.size() - cues->position));
}

// Every media file of the corpus opens to the same results as the reference open that reads
// each Cluster it meets whole: the result code, the first Cluster, the scan end, the head's
// elements, the cue points, the stream length and where it comes from, the live-file facts and
// the clusters the open learnt. Also with the source that asks for the head alone.
std::string OpenFacts(const enginetest::OpenedFile& f) {
  // The results are written as text so that one comparison covers them all and a mismatch shows
  // the lines that differ. Only what is printed here is compared: a new result of the open goes
  // unchecked until it is added.
  std::ostringstream out;
  // The cast keeps a failure code in its usual form, such as 80004005. Hex stays in force on a
  // stream until it is changed, so dec has to follow or the later numbers would print in hex.
  out << "hr " << std::hex << static_cast<std::uint32_t>(f.hr) << std::dec << "\n";
  const CMkvElementParser& e = *f.engine;
  out << "file " << e.m_llFileLength << " cluster " << e.m_llClusterPosition << " size "
      << e.m_llClusterSize << " timecode " << e.m_llClusterTimecode << " ebml " << (e.m_pEBML != nullptr)
      << "\n";
  for (const auto& k : e.KnownClusters()) {
    out << "known " << k.position << " " << k.length << " " << k.time << "\n";
  }
  const CSegment* s = e.m_pSegment.get();
  // An open refused before it reached a segment still gives a short text, so refused files are
  // compared as well.
  if (!s) return out.str();
  out << "segment " << s->DataPosition() << " " << s->DataSize() << " scan end " << s->m_llScanEnd
      << " first " << s->m_llFirstClusterPosition << " " << s->m_llFirstClusterTimecode << " "
      << s->m_bFirstClusterSeen << " jumped " << s->m_bSeekScanDone << " unknown "
      << s->m_bUnknownSize << " " << s->m_unknownClusters << "\n";
  out << "length " << s->StreamLength() << " origin " << static_cast<int>(s->DurationSource())
      << " tail " << s->m_rtTailDuration << " " << s->m_llLastClusterTimecode << " "
      << static_cast<int>(s->m_tailOrigin) << " scale " << s->TimecodeScale() << "\n";
  if (s->m_pInfo) out << "info " << s->m_pInfo->DataPosition() << " " << s->m_pInfo->Duration() << "\n";
  // A segment can exist without a first Cluster, for instance when the open failed on the way; the
  // line is then left out, and that difference shows in the comparison.
  if (const CCluster* c = s->m_pFirstCluster) {
    out << "first cluster " << c->DataPosition() << " " << c->DataSize() << " " << c->m_timecode
        << " " << c->m_position << " " << c->m_prevSize << "\n";
  }
  for (const CSeekHead* head : s->m_seekHeads) {
    out << "seekhead " << head->DataPosition();
    for (const CSeekEntry* entry : head->Entries()) {
      out << " " << std::hex << entry->SeekID() << std::dec << "@" << entry->SeekPosition();
    }
    out << "\n";
  }
  for (const CTracks* tracks : s->m_tracksList) {
    out << "tracks " << tracks->DataPosition() << "\n";
    for (const CTrackEntry* t : tracks->m_entries) {
      out << " track " << t->m_trackNumber << " " << t->m_trackUID << " " << t->m_trackType << " "
          << t->Codec() << " " << Text(t->m_pCodecId.get()) << " " << t->m_defaultDuration << " "
          << Text(&t->m_language) << " private "
          << (t->m_pCodecPrivate ? t->m_pCodecPrivate->length() : 0) << "\n";
    }
  }
  for (const CCues* cues : s->m_cuesList) {
    out << "cues " << cues->DataPosition() << "\n";
    for (const CCuePoint* point : cues->CuePoints()) {
      out << " " << point->CueTime();
      for (const CCueTrackPosition* p : point->TrackPositions()) {
        // Printed as track:cluster position:block number, one group for each track position of the
        // cue point.
        out << " " << p->CueTrack() << ":" << p->CueClusterPosition() << ":" << p->CueBlockNumber();
      }
      out << "\n";
    }
  }
  return out.str();
}

TEST(CorpusOpen, SameResultsAsReadingClustersWhole) {
  const std::string dir = oracle::CorpusDir();
  if (dir.empty() || !std::filesystem::is_directory(dir)) {
    GTEST_SKIP() << "no test media: run tests/corpus/make_corpus.sh (NV_CORPUS_DIR)";
  }
  std::vector<std::string> paths;
  // Subdirectories are included, and the extension filter leaves out the tools' reports. Files
  // added to the corpus take part without being named here, damaged or cut ones too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() &&
        (ext == ".mkv" || ext == ".webm" || ext == ".mka" || ext == ".mks")) {
      paths.push_back(entry.path().string());
    }
  }
  // Directory iteration has no defined order; sorting makes the order of the failures the same
  // from run to run.
  std::sort(paths.begin(), paths.end());
  ASSERT_FALSE(paths.empty());
  std::uint64_t readWhole = 0;
  std::uint64_t readHeaders = 0;
  for (const std::string& path : paths) {
    const std::vector<std::uint8_t> bytes = oracle::ReadFile(path);
    // Each file is opened with the plain source and with the one that asks for the head alone.
    // DWORD{0} gives both list items one type, which the braced list needs.
    for (DWORD flags : {DWORD{0}, kSourceFlagStopAtSecondCluster}) {
      SCOPED_TRACE(path + (flags ? " (head alone)" : ""));
      // The last argument selects the reference open, which reads whole Clusters; the open under
      // test leaves it at its default.
      auto reference = OpenBytes(bytes, MemoryReaderOptions(), flags, true);
      auto opened = OpenBytes(bytes, MemoryReaderOptions(), flags);
      EXPECT_EQ(OpenFacts(*opened), OpenFacts(*reference));
      readWhole += static_cast<std::uint64_t>(reference->Stats().cbServed);
      readHeaders += static_cast<std::uint64_t>(opened->Stats().cbServed);
    }
  }
  // The totals are compared over all files and both flag values. For a single file the two may be
  // equal without failing the test.
  EXPECT_LT(readHeaders, readWhole);
}

TEST(CorpusOpen, TruncatedCopies) {
  struct Row {
    const char* name;
    HRESULT expected;
  };
  // A cut that leaves the first Cluster whole still opens; one inside the first Cluster or in the
  // head is refused.
  const Row rows[] = {
      {"trunc_clusters.mkv", S_OK},
      {"trunc_second_cluster.mkv", S_OK},
      {"trunc_first_cluster.mkv", E_FAIL},
      {"trunc_head.mkv", E_FAIL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The skip inside the macro returns from the whole test, so one missing file also ends the
    // rows after it.
    LOAD_CORPUS_FILE(bytes, row.name);
    auto f = OpenBytes(bytes);
    EXPECT_EQ(f->hr, row.expected);
    if (row.expected == S_OK) {
      // With the Clusters cut off there is no element after them, so the scan ends at the length
      // of the shortened file.
      EXPECT_EQ(f->Segment()->m_llScanEnd, bytes.size());
      // Reads are few, each at its own place.
      std::vector<LONGLONG> positions;
      for (const MemoryReaderRead& read : f->Reads()) positions.push_back(read.llPosition);
      std::sort(positions.begin(), positions.end());
      // Once sorted, equal positions are neighbours: reads at 0, 5000 and 0 become 0, 0, 5000, and
      // adjacent_find stops at the pair. Reaching the end means that no position was read twice.
      EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end())
          << "the tail is not read again and again";
      EXPECT_LE(positions.size(), 8u);
    }
  }
}

// Damage at chosen places of a real file: the head is strict, the clusters are not.
TEST(CorpusOpen, DamagedCopies) {
  LOAD_CORPUS_FILE(original, "h264_aac_mkvmerge.mkv");
  const oracle::Mkvinfo info = oracle::ReadMkvinfo(CorpusPath("h264_aac_mkvmerge.mkv.mkvinfo.txt"));
  std::vector<const oracle::MkvinfoElement*> clusters;
  for (const auto& e : info.topLevel) {
    if (e.name == "Cluster") clusters.push_back(&e);
  }
  // The last row of the table damages clusters[1], and a further Cluster has to follow it.
  ASSERT_GE(clusters.size(), 3u);
  const std::uint64_t tracks = info.First("Tracks")->position;
  const std::uint64_t voidPosition = info.First("EBML void")->position;

  struct Row {
    const char* name;
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
    HRESULT expected;
  };
  // The offsets 21 and 40 are fixed places in this one file: the DocType element, whose text
  // starts after a two-byte ID and a one-byte size, and the Segment's ID. If the file is made anew
  // with another header layout, they have to be checked again. The other offsets come from
  // mkvinfo's report and move with the file.
  const Row rows[] = {
      {"DocType letter changed", 21 + 3, {'M'}, E_FAIL},
      {"EBML ID byte changed", 0, {0x1B}, E_FAIL},
      {"Segment ID byte changed", 40, {0x19}, E_FAIL},
      {"Tracks ID erased", tracks, {0, 0, 0, 0}, E_FAIL},
      {"Void ID erased: its zero bytes are stepped over", voidPosition, {0}, S_OK},
      {"bytes inside the second Cluster", clusters[1]->position + 40, {0xFF, 0x00, 0xFF}, S_OK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row, so that the damage of one row does not carry over into the next.
    std::vector<std::uint8_t> damaged = original;
    // Bytes are overwritten in place. The length and all later positions stay as they were, so the
    // damage itself is the only change.
    std::copy(row.bytes.begin(), row.bytes.end(), damaged.begin() + static_cast<std::ptrdiff_t>(row.offset));
    auto f = OpenBytes(damaged);
    EXPECT_EQ(f->hr, row.expected);
    if (row.expected == S_OK && f->Segment()) {
      // Opening is not enough: both tracks of this file must still be found.
      EXPECT_EQ(AllTracks(*f->Segment()).size(), 2u);
    }
  }
}

// Every refused open names its fault: a file cut at every KiB of its first 64 KiB, and a block
// of the first Cluster that claims more bytes than the file holds. The cause has words, and the
// element it names lies inside the file.
TEST(CorpusOpen, RefusedCopiesNameTheirCause) {
  LOAD_CORPUS_FILE(original, "h264_aac_mkvmerge.mkv");
  const oracle::Mkvinfo info = oracle::ReadMkvinfo(CorpusPath("h264_aac_mkvmerge.mkv.mkvinfo.txt"));
  const std::uint64_t firstCluster = info.First("Cluster")->position;
  // Checks one open. Passing kOk as expected means that no particular cause is asked for, not that
  // the open has to succeed; an open that does succeed leaves after its status has been compared
  // with the result code.
  auto expectNamed = [](const std::vector<std::uint8_t>& bytes, StatusCode expected) {
    auto f = OpenBytes(bytes);
    const ParseStatus& status = f->engine->OpenStatus();
    // The detailed status and the plain result code describe the same open and must not contradict
    // each other.
    EXPECT_EQ(ToHResult(status), f->hr);
    if (expected != StatusCode::kOk) {
      EXPECT_EQ(status.code, expected);
    }
    if (SUCCEEDED(f->hr)) return;
    char cause[160];
    EXPECT_STRNE(StatusCause(status, cause, sizeof cause), "");
    // An id of 0 stands for a fault that names no element, so there is no position to check.
    if (status.id != 0) {
      EXPECT_LT(status.position, bytes.size());
    }
  };
  // At most 64 prefixes, from 1 KiB to 64 KiB. Stopping short of the original size makes sure that
  // something is really missing from each.
  for (std::size_t cut = 1024; cut <= 0x10000 && cut < original.size(); cut += 1024) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<std::uint8_t> prefix(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut));
    // Once a byte of the first Cluster is present, the cause must be that Cluster. If it started
    // at 5000, the cut at 4096 could fail for any named cause, while the one at 5120 must give
    // kFirstClusterTruncated. This holds only while the first Cluster ends beyond the last cut.
    expectNamed(prefix, cut > firstCluster ? StatusCode::kFirstClusterTruncated : StatusCode::kOk);
  }
  // The first SimpleBlock's size (after its ID 0xA3) becomes an 8-byte size of the whole file.
  std::vector<std::uint8_t> claiming = original;
  std::size_t block = firstCluster;
  while (block < claiming.size() && claiming[block] != 0xA3) ++block;
  // The byte after the ID is read next, so it must exist.
  ASSERT_LT(block + 1, claiming.size());
  // The length of an EBML size is one more than the number of leading zero bits in its first byte.
  // 0x81 has a bit width of 8, giving 1 byte; 0x40 has 7, giving 2 bytes; 0x01 has 1, giving 8.
  const std::size_t sizeLength = 9 - static_cast<std::size_t>(std::bit_width(unsigned{claiming[block + 1]}));
  std::vector<std::uint8_t> size{0x01};
  // The leading 0x01 announces eight bytes, so seven follow, highest first. A length of 0x012345
  // is written as 00 00 00 00 01 23 45.
  for (int shift = 48; shift >= 0; shift -= 8) size.push_back(static_cast<std::uint8_t>(claiming.size() >> shift));
  // The old size is taken out and the new one put in its place, so the file grows by 8 -
  // sizeLength bytes. The block starts after the head yet claims as many bytes as the file had
  // before, which reaches past the end in any case. The Cluster's own size stays as it was.
  claiming.erase(claiming.begin() + static_cast<std::ptrdiff_t>(block + 1),
                 claiming.begin() + static_cast<std::ptrdiff_t>(block + 1 + sizeLength));
  claiming.insert(claiming.begin() + static_cast<std::ptrdiff_t>(block + 1), size.begin(), size.end());
  SCOPED_TRACE("a block claiming past the end");
  // The cause is left open here; a refusal must still have words and a position inside the file.
  expectNamed(claiming, StatusCode::kOk);
}

// A header-stripped track built from real AC-3 frames: the bytes every frame starts with move
// into ContentCompSettings and the blocks carry the rest.
TEST(CorpusOpen, HeaderStrippedTrackFromRealFrames) {
  LOAD_CORPUS_FILE(stream, "ac3_192k.ac3");
  // A frame lasts 32 ms, so 192000 * 0.032 / 8 = 768 bytes. The assertion below rejects a stream
  // that is not made up of whole frames of this size.
  constexpr std::size_t kFrameSize = 768;  // 192 kbit/s at 48 kHz
  ASSERT_EQ(stream.size() % kFrameSize, 0u);
  const std::size_t frames = stream.size() / kFrameSize;
  // Twenty frames fill at least two Clusters of ten.
  ASSERT_GE(frames, 20u);
  // Finds the longest start shared by all frames. It begins at a whole frame and can only shrink:
  // if the second frame agrees with the first for 7 bytes and the third for 5, it goes from 768 to
  // 7 to 5. Comparing with the first frame is enough, since bytes equal to its bytes are equal to
  // each other.
  std::size_t prefix = kFrameSize;
  for (std::size_t i = 1; i < frames; ++i) {
    std::size_t n = 0;
    while (n < prefix && stream[i * kFrameSize + n] == stream[n]) ++n;
    prefix = n;
  }
  ASSERT_GE(prefix, 2u);
  // AC-3 frames open with the sync word 0x0B77, so at least these two bytes must be part of the
  // shared start.
  ASSERT_EQ(stream[0], 0x0B);
  ASSERT_EQ(stream[1], 0x77);

  nvtest::MatroskaFileSpec fileSpec;
  nvtest::TrackSpec track;
  track.number = 1;
  track.uid = 77;
  track.type = 2;
  track.codecId = "A_AC3";
  track.samplingFrequency = 48000;
  track.channels = 2;
  track.headerStripping.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(prefix));
  fileSpec.tracks = {track};
  // One Cluster for every ten frames, the last one possibly shorter: 25 frames give Clusters of
  // 10, 10 and 5.
  for (std::size_t c = 0; c * 10 < frames; ++c) {
    nvtest::ClusterSpec cluster;
    cluster.timecode = c * 320;  // 10 frames of 32 ms
    for (std::size_t i = c * 10; i < frames && i < c * 10 + 10; ++i) {
      nvtest::BlockSpec block;
      block.track = 1;
      // A block's time is relative to its Cluster. Frame 13 is in Cluster 1 at 3 * 32 = 96, and
      // 320 + 96 = 416 is 13 * 32. The largest value is 288, well inside 16 bits.
      block.timecode = static_cast<std::int16_t>((i - c * 10) * 32);
      // Starts after the shared bytes, which are stored once in the track. A block that kept them
      // would hold them twice after they are restored.
      const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(i * kFrameSize + prefix);
      block.frames = {nvtest::Bytes(begin, begin + static_cast<std::ptrdiff_t>(kFrameSize - prefix))};
      cluster.blocks.push_back(block);
    }
    fileSpec.clusters.push_back(cluster);
  }
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(fileSpec);

  auto f = OpenBytes(file);
  ASSERT_EQ(f->hr, S_OK);
  const auto tracks = AllTracks(*f->Segment());
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->m_codec, CODEC_AC3);
  EXPECT_TRUE(HasSupportedEncodings(tracks[0]));
  const BYTE* stripped = nullptr;
  std::uint64_t length = 0;
  ASSERT_EQ(GetHeaderStripping(tracks[0], &stripped, &length), S_OK);
  // Fatal, because length bounds the range that the next line reads through the pointer.
  ASSERT_EQ(length, prefix);
  EXPECT_EQ(std::vector<std::uint8_t>(stripped, stripped + length), track.headerStripping);
}

}  // namespace
