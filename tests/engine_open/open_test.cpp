// File open on fixtures built in code: the top-level checks, the window protocol (first window,
// growth to an element's size, the 50 MiB cap, the end of the file), the source's failures, and
// the engine's state after a successful open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/engine_open/open_helpers.h"
#include "tests/support/matroska_file.h"

namespace {

using enginetest::OpenBytes;
using enginetest::OpenedFile;
using nvtest::Bytes;
using nvtest::BuildMatroskaFile;
using nvtest::EbmlWriter;
using nvtest::MatroskaFileLayout;
using nvtest::MatroskaFileSpec;
using nvtest::MinimalFileSpec;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Prefix(const Bytes& data, std::size_t n) { return Bytes(data.begin(), data.begin() + n); }

// The Segment's header and data of a minimal file, without the EBML header in front.
Bytes SegmentOnly() {
  const Bytes file = BuildMatroskaFile(MinimalFileSpec());
  const std::size_t header = nvtest::EbmlHeaderElement("matroska").size();
  return Bytes(file.begin() + header, file.end());
}

Bytes EbmlHeader(const char* docType = "matroska") { return nvtest::EbmlHeaderElement(docType); }

// A frame large enough that the file outgrows the first window.
Bytes BigFrame(std::size_t size) {
  Bytes frame(size);
  for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return frame;
}

TEST(EngineOpen, MinimalFileOpensWithOneWindowOfItsLength) {
  MatroskaFileLayout layout;
  MatroskaFileSpec fileSpec = MinimalFileSpec();
  fileSpec.clusters[0].timecode = 5000;
  fileSpec.clusters[1].timecode = 6000;
  const Bytes file = BuildMatroskaFile(fileSpec, &layout);
  ASSERT_LT(file.size(), 0x10000u);
  auto f = OpenBytes(file);
  ASSERT_EQ(f->hr, S_OK);

  const auto reads = f->Reads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].llPosition, 0);
  EXPECT_EQ(reads[0].lLength, static_cast<LONG>(file.size()));

  const CMkvElementParser& engine = *f->engine;
  ASSERT_NE(engine.m_pEBML, nullptr);
  ASSERT_NE(engine.m_pSegment, nullptr);
  EXPECT_EQ(engine.m_pEBML->Parent(), &engine);
  EXPECT_EQ(engine.m_pSegment->Parent(), &engine);
  EXPECT_EQ(engine.FirstChild(), nullptr);  // the two top-level elements are not in the chain
  EXPECT_TRUE(engine.m_bHeaderSeen);
  EXPECT_EQ(engine.m_llFileLength, static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(engine.m_pSegment->DataPosition(), layout.segmentDataPosition);

  EXPECT_EQ(engine.m_llClusterTimecode, 5000u);
  EXPECT_EQ(engine.m_llClusterPosition, static_cast<std::int64_t>(layout.clusterPositions[0]));
  ASSERT_NE(engine.m_pSegment->m_pFirstCluster, nullptr);
  EXPECT_EQ(engine.m_llClusterSize, engine.m_pSegment->m_pFirstCluster->DataSize());
  EXPECT_EQ(engine.m_pSegment->m_pFirstCluster->DataPosition() + engine.m_llClusterSize,
            layout.clusterPositions[1]);
  // The SeekHead indexes the Cues after the clusters: the scan jumped there and read them.
  EXPECT_EQ(engine.m_pSegment->m_llScanEnd, layout.cuesPosition);
  EXPECT_EQ(engine.m_pSegment->m_cuesList.Count(), 1u);
}

TEST(EngineOpen, ConstructionNeedsAHostAndCopiesItsRate) {
  HRESULT hr = S_OK;
  CMkvElementParser orphan(nullptr, &hr);
  EXPECT_EQ(hr, E_UNEXPECTED);

  enginetest::TestHost host;
  host.rate = 2.0;
  CMkvElementParser engine(&host, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(engine.m_dRate, 2.0);
  EXPECT_EQ(engine.Id(), 0x18538067u);
  // No byte source on the host.
  EXPECT_EQ(engine.Open(), E_POINTER);
}

TEST(EngineOpen, TopLevelChildren) {
  enginetest::TestHost host;
  HRESULT hr = S_OK;
  CMkvElementParser engine(&host, &hr);
  struct Row {
    ElementId id;
    int classification;
    HRESULT create;
  };
  const Row rows[] = {
      {0x1A45DFA3, ChildMaster, S_OK}, {0x18538067, ChildMaster, S_OK}, {0xEC, ChildSkip, E_FAIL},
      {0xBF, ChildSkip, E_FAIL},       {0x1549A966, ChildUnknown, E_FAIL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(engine.ClassifyChild(row.id), row.classification);
    CBaseElement* child = reinterpret_cast<CBaseElement*>(1);
    EXPECT_EQ(engine.CreateChild(row.id, 0, 0, &child), row.create);
    if (row.create == S_OK) {
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(child->Id(), row.id);
      delete child;
    } else {
      EXPECT_EQ(child, nullptr);
    }
  }
  EXPECT_EQ(engine.Parse(nullptr, 0, 0, 0, nullptr, nullptr), S_OK);
  EXPECT_TRUE(engine.IsComplete());
}

// What the top level of a file may hold, and how the file may end.
TEST(EngineOpen, TopLevelAndEndOfFileTable) {
  const Bytes minimal = BuildMatroskaFile(MinimalFileSpec());
  MatroskaFileLayout layout;
  BuildMatroskaFile(MinimalFileSpec(), &layout);

  MatroskaFileSpec noTracks = MinimalFileSpec();
  noTracks.tracks.clear();
  MatroskaFileSpec webm = MinimalFileSpec();
  webm.docType = "webm";

  EbmlWriter voidElement;
  voidElement.Void(4);
  EbmlWriter crcElement;
  crcElement.Binary(0xBF, {0, 0, 0, 0});
  // EBML headers that name a newer read version (refused) and newer versions a reader of EBML 1
  // still reads (a newer DocType read version, a newer EBML version).
  const auto header = [](std::uint64_t version, std::uint64_t readVersion, std::uint64_t docTypeReadVersion) {
    EbmlWriter w;
    w.Open(EbmlId::EBML)
        .Uint(EbmlId::EBMLVersion, version)
        .Uint(EbmlId::EBMLReadVersion, readVersion)
        .String(EbmlId::DocType, "matroska")
        .Uint(EbmlId::DocTypeVersion, 5)
        .Uint(EbmlId::DocTypeReadVersion, docTypeReadVersion)
        .Close();
    return w.bytes();
  };

  struct Row {
    const char* name;
    Bytes file;
    HRESULT expected;
    StatusCode cause;  // what the engine names as the fault
  };
  const Row rows[] = {
      {"minimal file", minimal, S_OK, StatusCode::kOk},
      {"DocType webm", BuildMatroskaFile(webm), S_OK, StatusCode::kOk},
      {"starts with the Segment", SegmentOnly(), E_FAIL, StatusCode::kNotEbml},
      {"Void between EBML header and Segment", Concat({EbmlHeader(), voidElement.bytes(), SegmentOnly()}), S_OK, StatusCode::kOk},
      {"Void before the EBML header", Concat({voidElement.bytes(), EbmlHeader(), SegmentOnly()}), S_OK, StatusCode::kOk},
      {"Void running past the end", Concat({EbmlHeader(), Bytes{0xEC, 0x4F, 0xFF}, SegmentOnly()}), E_FAIL, StatusCode::kHeadTruncated},
      {"CRC-32 between EBML header and Segment", Concat({EbmlHeader(), crcElement.bytes(), SegmentOnly()}), E_FAIL, StatusCode::kUnexpectedTopLevel},
      {"two EBML headers", Concat({EbmlHeader(), EbmlHeader(), SegmentOnly()}), E_FAIL, StatusCode::kUnexpectedTopLevel},
      {"ends after the EBML header", EbmlHeader(), E_FAIL, StatusCode::kHeadTruncated},
      {"EBMLReadVersion 2", Concat({header(2, 2, 2), SegmentOnly()}), E_FAIL, StatusCode::kNewerEbml},
      {"EBMLVersion 2, read version 1", Concat({header(2, 1, 2), SegmentOnly()}), S_OK, StatusCode::kOk},
      {"DocTypeReadVersion 5", Concat({header(1, 1, 5), SegmentOnly()}), S_OK, StatusCode::kOk},
      {"DocType in other letter case", Concat({EbmlHeader("Matroska"), SegmentOnly()}), E_FAIL, StatusCode::kBadEbmlHeader},
      {"DocType with a trailing character", Concat({EbmlHeader("webmx"), SegmentOnly()}), E_FAIL, StatusCode::kBadEbmlHeader},
      {"first byte cannot start an ID", Concat({Bytes{0x00}, minimal}), E_FAIL, StatusCode::kNotEbml},
      {"size byte 0x00 after the EBML ID", Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x00, 0x80}, E_FAIL, StatusCode::kBadEbmlHeader},
      {"file ends inside the first ID", Bytes{0x1A, 0x45}, E_FAIL, StatusCode::kHeadTruncated},
      {"two bytes of text", Bytes{'{', '\n'}, E_FAIL, StatusCode::kNotEbml},
      {"file ends inside the Segment size", Concat({EbmlHeader(), Bytes{0x18, 0x53, 0x80, 0x67, 0x01, 0x00}}), E_FAIL, StatusCode::kHeadTruncated},
      {"Segment without Tracks", BuildMatroskaFile(noTracks), E_FAIL, StatusCode::kHeadIncomplete},
      {"cut inside the Segment header (SeekHead)", Prefix(minimal, layout.seekHeadPosition + 10), E_FAIL, StatusCode::kHeadTruncated},
      {"cut inside the Info", Prefix(minimal, layout.infoPosition + 6), E_FAIL, StatusCode::kHeadTruncated},
      {"cut inside the first Cluster", Prefix(minimal, layout.clusterPositions[0] + 20), E_FAIL, StatusCode::kFirstClusterTruncated},
      {"cut inside the second Cluster", Prefix(minimal, layout.clusterPositions[1] + 20), S_OK, StatusCode::kOk},
      {"cut right after the second Cluster", Prefix(minimal, layout.cuesPosition), S_OK, StatusCode::kOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto f = OpenBytes(row.file);
    EXPECT_EQ(f->hr, row.expected);
    EXPECT_EQ(f->engine->OpenStatus().code, row.cause);
    EXPECT_EQ(ToHResult(f->engine->OpenStatus()), f->hr);
    if (row.expected == S_OK) {
      ASSERT_NE(f->Segment(), nullptr);
      EXPECT_NE(f->engine->m_pEBML, nullptr);
    } else {
      EXPECT_EQ(f->Segment(), nullptr) << "a failed Segment is destroyed, not kept";
    }
    // Whatever the outcome, no window is read twice.
    const auto reads = f->Reads();
    for (std::size_t i = 1; i < reads.size(); ++i) {
      EXPECT_FALSE(reads[i].llPosition == reads[i - 1].llPosition && reads[i].lLength == reads[i - 1].lLength)
          << "read " << i << " repeats the window at " << reads[i].llPosition;
    }
  }
}

TEST(EngineOpen, FileEndingInsideTheClustersEndsTheScanAtTheFileLength) {
  MatroskaFileLayout layout;
  MatroskaFileSpec fileSpec = MinimalFileSpec();
  fileSpec.clusters.push_back(fileSpec.clusters[1]);
  fileSpec.clusters[2].timecode = 2000;
  const Bytes whole = BuildMatroskaFile(fileSpec, &layout);
  for (std::uint64_t cut : {layout.clusterPositions[1] + 3, layout.clusterPositions[1] + 30,
                            layout.clusterPositions[2] + 10, layout.cuesPosition + 5}) {
    SCOPED_TRACE(cut);
    auto f = OpenBytes(Prefix(whole, cut));
    ASSERT_EQ(f->hr, S_OK);
    EXPECT_EQ(f->Segment()->m_llScanEnd, cut);
    EXPECT_LE(f->Reads().size(), 2u);
  }
}

// A Tracks element that does not fit in the first window makes the next window its size plus
// 64 KiB, read from the Tracks header on.
TEST(EngineOpen, LargeTracksGrowsTheWindow) {
  MatroskaFileSpec fileSpec = MinimalFileSpec();
  fileSpec.tracks[0].codecPrivate = BigFrame(200 * 1024);
  fileSpec.clusters[1].blocks[0].frames = {BigFrame(300 * 1024)};
  MatroskaFileLayout layout;
  const Bytes file = BuildMatroskaFile(fileSpec, &layout);
  auto f = OpenBytes(file);
  ASSERT_EQ(f->hr, S_OK);

  ASSERT_GE(f->Segment()->m_tracksList.Count(), 1u);
  const CTracks* tracks = f->Segment()->m_tracksList[0];
  const auto reads = f->Reads();
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[0].llPosition, 0);
  EXPECT_EQ(reads[0].lLength, 0x10000);
  EXPECT_EQ(reads[1].llPosition, static_cast<LONGLONG>(layout.tracksPosition));
  EXPECT_EQ(reads[1].lLength, static_cast<LONG>(tracks->DataSize() + 0x10000));
  ASSERT_EQ(tracks->m_entries.Count(), 2u);
  ASSERT_NE(tracks->m_entries[0]->CodecPrivate(), nullptr);
  EXPECT_EQ(tracks->m_entries[0]->CodecPrivate()->length(), 200u * 1024);
  EXPECT_EQ(f->Segment()->m_llScanEnd, layout.cuesPosition);
}

// An element of the Segment's head whose declared size needs a window above 50 MiB. The
// element is a Void placed after Tracks; the file goes on past the first window.
TEST(EngineOpen, WindowCap) {
  struct Row {
    std::uint64_t declared;
    HRESULT expected;
    const char* why;
  };
  const Row rows[] = {
      {52363264, E_FAIL, "window of exactly 50 MiB: read to the end of the file, no first Cluster"},
      {52363265, E_UNEXPECTED, "one byte more needs a window over 50 MiB"},
      {52428783, E_UNEXPECTED, "the largest size the Segment accepts"},
      {52428784, S_OK, "larger sizes are damage: stepped over byte by byte, the clusters are found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    MatroskaFileSpec fileSpec = MinimalFileSpec();
    EbmlWriter bogus;
    bogus.Header(0xEC, row.declared, 4);
    fileSpec.beforeClusters = bogus.bytes();
    fileSpec.clusters[0].blocks[0].frames = {BigFrame(100 * 1024)};
    const Bytes file = BuildMatroskaFile(fileSpec);
    auto f = OpenBytes(file);
    EXPECT_EQ(f->hr, row.expected);
  }
}

// A first Cluster larger than the first window is parsed from the children of its head (the
// window's bytes and one piece read behind them) and a second one is jumped over from its size;
// damage among the children of the first Cluster's head sends the open back to reading it
// whole, damage past its head is left to streaming. Each gives the reference open's results
// (every Cluster read whole).
TEST(EngineOpen, LargeClustersAreReadByTheirHeaders) {
  enum class Damage { None, InTheHead, PastTheHead };
  struct Row {
    const char* name;
    Damage damage;
    bool readWhole;  // a read holds the first Cluster whole
  };
  const Row rows[] = {
      {"plain children", Damage::None, false},
      {"the big block's ID damaged", Damage::InTheHead, true},
      {"the header after the big block damaged", Damage::PastTheHead, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MatroskaFileSpec fileSpec = MinimalFileSpec();
    fileSpec.clusters[0].timecode = 7;
    fileSpec.clusters[0].writePosition = true;
    fileSpec.clusters[0].blocks[0].frames = {BigFrame(100 * 1024)};
    // Past the piece read after the window: the audio block after this one.
    fileSpec.clusters[0].blocks[1].frames = {BigFrame(300 * 1024)};
    fileSpec.clusters[1].blocks[0].frames = {BigFrame(90 * 1024)};
    MatroskaFileLayout layout;
    Bytes file = BuildMatroskaFile(fileSpec, &layout);
    const Bytes big = BigFrame(100 * 1024);
    const auto frame = std::search(file.begin(), file.end(), big.begin(), big.begin() + 64);
    ASSERT_NE(frame, file.end());
    if (row.damage == Damage::PastTheHead) {
      const Bytes second = BigFrame(300 * 1024);
      const auto after = std::search(frame + static_cast<std::ptrdiff_t>(big.size()), file.end(), second.begin(),
                                     second.begin() + 64);
      ASSERT_NE(after, file.end());
      after[static_cast<std::ptrdiff_t>(second.size())] = 0x00;
    }
    if (row.damage == Damage::InTheHead) {
      // The SimpleBlock's ID, a few bytes before its frame (size, track, timecode, flags).
      const auto id = std::find(frame - 16, frame, BYTE{0xA3});
      ASSERT_NE(id, frame);
      *id = 0x00;
    }

    auto reference = OpenBytes(file, MemoryReaderOptions(), 0, true);
    auto f = OpenBytes(file);
    ASSERT_EQ(reference->hr, S_OK);
    ASSERT_EQ(f->hr, S_OK);
    const CSegment* r = reference->Segment();
    const CSegment* s = f->Segment();
    EXPECT_EQ(s->m_llScanEnd, r->m_llScanEnd);
    EXPECT_EQ(s->m_llScanEnd, layout.cuesPosition);
    EXPECT_EQ(s->m_llFirstClusterPosition, layout.clusterPositions[0]);
    EXPECT_EQ(s->m_llFirstClusterTimecode, 7u);
    ASSERT_NE(s->m_pFirstCluster, nullptr);
    EXPECT_EQ(s->m_pFirstCluster->DataSize(), r->m_pFirstCluster->DataSize());
    EXPECT_EQ(s->m_pFirstCluster->m_position, r->m_pFirstCluster->m_position);
    EXPECT_EQ(s->m_pFirstCluster->m_position,
              layout.clusterPositions[0] - layout.segmentDataPosition);
    EXPECT_EQ(f->engine->m_llClusterSize, reference->engine->m_llClusterSize);
    ASSERT_EQ(s->m_cuesList.Count(), 1u);
    EXPECT_EQ(s->m_cuesList[0]->CuePoints().Count(), r->m_cuesList[0]->CuePoints().Count());

    const std::uint64_t firstEnd = layout.clusterPositions[1];
    bool whole = false;
    int inFirst = 0;  // reads that begin inside the first Cluster
    for (const MemoryReaderRead& read : f->Reads()) {
      const std::uint64_t p = static_cast<std::uint64_t>(read.llPosition);
      const std::uint64_t n = static_cast<std::uint64_t>(read.lLength);
      if (p <= layout.clusterPositions[0] && p + n >= firstEnd) whole = true;
      if (p > layout.clusterPositions[0] && p < firstEnd) {
        ++inFirst;
        EXPECT_LE(n, CSegment::kWalkPiece) << "read at " << p;
      }
      // The second Cluster is never read whole.
      EXPECT_FALSE(p <= layout.clusterPositions[1] && p + n >= layout.cuesPosition)
          << "read at " << p;
    }
    EXPECT_EQ(whole, row.readWhole);
    if (!row.readWhole) {
      EXPECT_EQ(inFirst, 1);
    }
  }
}

// The largest block payload per track of the first Cluster, known from the blocks' first bytes
// alone: the same whether the Cluster lies in a window (the generic child loop) or is walked by
// its headers (larger than the window), for SimpleBlocks, a BlockGroup's Block and laced blocks.
TEST(EngineOpen, LargestBlockOfTheFirstCluster) {
  struct Row {
    const char* name;
    std::size_t simple;  // track 1's SimpleBlock frame
    std::size_t group;   // track 1's BlockGroup frame
  };
  const Row rows[] = {
      {"in the window, the SimpleBlock larger", 3000, 200},
      {"in the window, the BlockGroup larger", 200, 3000},
      {"walked by headers, the SimpleBlock larger", 150 * 1024, 900},
      {"walked by headers, the BlockGroup larger", 900, 150 * 1024},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MatroskaFileSpec fileSpec = MinimalFileSpec();
    std::vector<nvtest::BlockSpec>& blocks = fileSpec.clusters[0].blocks;
    blocks[0].frames = {BigFrame(row.simple)};
    blocks[2].frames = {BigFrame(row.group)};
    // Track 2: three frames of 10 bytes in a Xiph-laced block (count byte and two size bytes).
    blocks[1].frames = {BigFrame(10), BigFrame(10), BigFrame(10)};
    blocks[1].lacing = nvtest::Lacing::Xiph;
    // A later Cluster's block is not the open's to see.
    fileSpec.clusters[1].blocks[0].frames = {BigFrame(row.simple + row.group)};
    const Bytes file = BuildMatroskaFile(fileSpec);
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(whole ? "every Cluster read whole" : "as the open reads");
      auto f = OpenBytes(file, MemoryReaderOptions(), 0, whole);
      ASSERT_EQ(f->hr, S_OK);
      const CCluster* first = f->Segment()->m_pFirstCluster;
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->LargestBlockPayload(1), std::max(row.simple, row.group));
      EXPECT_EQ(first->LargestBlockPayload(2), 33u);
      EXPECT_EQ(first->LargestBlockPayload(3), 0u);
    }
  }
}

TEST(EngineOpen, SourceFailures) {
  const Bytes small = BuildMatroskaFile(MinimalFileSpec());
  MatroskaFileSpec bigSpec = MinimalFileSpec();
  bigSpec.clusters[0].blocks[0].frames = {BigFrame(100 * 1024)};
  const Bytes big = BuildMatroskaFile(bigSpec);

  struct Row {
    const char* name;
    const Bytes* file;
    MemoryReaderOptions options;
    DWORD flags;
    HRESULT expected;
    StatusCode cause;
  };
  MemoryReaderOptions lengthFails;
  lengthFails.hrLength = E_ACCESSDENIED;
  MemoryReaderOptions firstReadFails;
  firstReadFails.lFailReadIndex = 0;
  firstReadFails.hrReadFailure = E_HANDLE;
  MemoryReaderOptions refillFails;
  refillFails.lFailReadIndex = 1;
  refillFails.hrReadFailure = E_HANDLE;
  MemoryReaderOptions coded;
  coded.bCodedCounts = true;
  MemoryReaderOptions codedShort = coded;
  codedShort.lMaxChunk = 100;
  MemoryReaderOptions slow = coded;
  slow.llAvailable = 100;
  slow.lNotYetAnswers = 3;
  const Bytes empty;
  const Row rows[] = {
      {"length query fails", &small, lengthFails, 0, E_ACCESSDENIED, StatusCode::kLengthFailed},
      {"empty file", &empty, MemoryReaderOptions(), 0, E_FAIL, StatusCode::kEmptyFile},
      {"first read fails", &small, firstReadFails, 0, E_HANDLE, StatusCode::kReadFailed},
      {"refill read fails", &big, refillFails, 0, E_FAIL, StatusCode::kReadFailed},
      {"coded counts", &big, coded, kSourceFlagCodedReads, S_OK, StatusCode::kOk},
      {"coded short reads", &small, codedShort, kSourceFlagCodedReads, E_FAIL, StatusCode::kReadFailed},
      {"data not yet there, three times", &big, slow, kSourceFlagCodedReads, S_OK, StatusCode::kOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto f = OpenBytes(*row.file, row.options, row.flags);
    EXPECT_EQ(f->hr, row.expected);
    EXPECT_EQ(f->engine->OpenStatus().code, row.cause);
    EXPECT_EQ(ToHResult(f->engine->OpenStatus()), f->hr);
  }
}

TEST(EngineOpen, AbortEndsAnOpenWaitingForData) {
  const Bytes file = BuildMatroskaFile(MinimalFileSpec());
  MemoryReaderOptions never;
  never.llAvailable = 10;
  never.lNotYetAnswers = -1;
  auto f = std::make_unique<OpenedFile>();
  f->reader = CMemoryReader::CreateView(file.data(), file.size(), never);
  f->host.source = new CByteSource(f->reader);
  f->host.source->SetSourceFlags(kSourceFlagCodedReads);
  f->host.source->SetAbort(true);
  HRESULT hr = S_OK;
  f->engine = std::make_unique<CMkvElementParser>(&f->host, &hr);
  EXPECT_EQ(f->engine->Open(), E_FAIL);
  EXPECT_EQ(f->Stats().cNotYet, 1u);
}

// Without an index entry after the clusters every Cluster is stepped over; with source flag 0x1
// the scan ends at the second Cluster and the Cues after the clusters are not read.
TEST(EngineOpen, ClusterJump) {
  MatroskaFileSpec fileSpec = MinimalFileSpec();
  fileSpec.clusters.push_back(fileSpec.clusters[1]);
  fileSpec.clusters[2].timecode = 2000;
  MatroskaFileLayout layout;
  const Bytes indexed = BuildMatroskaFile(fileSpec, &layout);
  fileSpec.seekHead = false;
  MatroskaFileLayout plainLayout;
  const Bytes plain = BuildMatroskaFile(fileSpec, &plainLayout);

  struct Row {
    const char* name;
    const Bytes* file;
    DWORD flags;
    std::uint64_t scanEnd;
    std::uint32_t cues;
  };
  const Row rows[] = {
      {"indexed Cues", &indexed, 0, layout.cuesPosition, 1},
      {"no SeekHead", &plain, 0, plainLayout.cuesPosition, 1},
      {"flag 0x1 with indexed Cues", &indexed, 0x1, layout.cuesPosition, 0},
      {"flag 0x1 without SeekHead", &plain, 0x1, plainLayout.clusterPositions[2], 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto f = OpenBytes(*row.file, MemoryReaderOptions(), row.flags);
    ASSERT_EQ(f->hr, S_OK);
    EXPECT_EQ(f->Segment()->m_llScanEnd, row.scanEnd);
    EXPECT_EQ(f->Segment()->m_cuesList.Count(), row.cues);
  }
}

// ---- Live streams and indexes found the long way ---------------------------------------------

// A live stream of about 12 MiB: Segment and Clusters of unknown size, no SeekHead, Cues or
// Duration. The open reads the head up to the second Cluster and at most kTailRead bytes of the
// tail, never the clusters between; the stream length is the end of the last Cluster's last
// block (its Timecode, the block's relative time and the track's default duration).
TEST(EngineOpen, LiveStreamOpensFromItsHeadAndTail) {
  MatroskaFileSpec fileSpec = nvtest::MinimalFileSpec();
  fileSpec.duration = 0.0;
  fileSpec.unknownSegmentSize = true;
  fileSpec.seekHead = false;
  fileSpec.cues = false;
  fileSpec.clusters.clear();
  for (int i = 0; i < 40; ++i) {
    nvtest::ClusterSpec c;
    c.timecode = 1000u * static_cast<unsigned>(i);
    c.unknownSize = true;
    nvtest::BlockSpec video;
    video.track = 1;
    video.frames = {Bytes(300 * 1024, 0x5A)};
    nvtest::BlockSpec audio;
    audio.track = 2;
    audio.timecode = 20;
    audio.frames = {Bytes{0x21, 0x10, 0x05}};
    c.blocks = {video, audio};
    fileSpec.clusters.push_back(c);
  }
  const Bytes file = BuildMatroskaFile(fileSpec);
  auto f = OpenBytes(file);
  ASSERT_EQ(f->hr, S_OK);
  const CSegment* s = f->Segment();
  EXPECT_TRUE(s->m_bUnknownSize);
  EXPECT_EQ(s->m_unknownClusters, 2u);  // the first Cluster, and the second one that ends the scan
  EXPECT_EQ(s->m_llScanEnd, file.size());
  EXPECT_EQ(s->DataSize(), file.size() - s->DataPosition());
  EXPECT_EQ(s->DurationSource(), CSegment::DurationOrigin::LastCluster);
  EXPECT_EQ(s->StreamLength(), (39000 + 40) * 10000);
  EXPECT_LT(f->Stats().cbServed, CMkvElementParser::kTailRead + 2 * 1024 * 1024);
  // The clusters met are remembered for seeking: the first and the last.
  ASSERT_GE(f->engine->KnownClusters().size(), 2u);
  EXPECT_EQ(f->engine->KnownClusters().back().time, 39000 * 10000);
}

// The Cues named only by a second SeekHead, which the first SeekHead names; the scan jumps to
// that SeekHead, past the Cues, and the open reads them from the position the SeekHead gives.
// Entries that lead nowhere (past the file, or to an element of another kind) are left out.
TEST(EngineOpen, CuesReachedThroughASecondSeekHead) {
  auto seekHead = [](std::vector<std::pair<Bytes, std::uint64_t>> entries) {
    EbmlWriter w;
    w.Open(MkvId::SeekHead);
    for (const auto& [id, position] : entries) {
      w.Open(MkvId::Seek).Binary(MkvId::SeekID, id).Uint(MkvId::SeekPosition, position, 8).Close();
    }
    w.Close();
    return w.bytes();
  };
  const Bytes seekHeadId = {0x11, 0x4D, 0x9B, 0x74};
  const Bytes cuesId = {0x1C, 0x53, 0xBB, 0x6B};
  const Bytes tracksId = {0x16, 0x54, 0xAE, 0x6B};
  struct Row {
    const char* name;
    bool secondNamesCues;   // else it names the Tracks as if they were Cues' place
    std::uint64_t cues;
  };
  for (const Row row : {Row{"through the second SeekHead", true, 1},
                        Row{"an entry that leads nowhere", false, 0}}) {
    SCOPED_TRACE(row.name);
    MatroskaFileSpec fileSpec = nvtest::MinimalFileSpec();
    fileSpec.seekHead = false;
    // Placeholders of the final sizes first, then the real positions.
    fileSpec.beforeClusters = seekHead({{seekHeadId, 0}});
    fileSpec.afterCues = seekHead({{cuesId, 0}, {tracksId, 0}});
    MatroskaFileLayout layout;
    BuildMatroskaFile(fileSpec, &layout);
    const std::uint64_t data = layout.segmentDataPosition;
    const std::uint64_t second = layout.fileSize - fileSpec.afterCues.size();
    fileSpec.beforeClusters = seekHead({{seekHeadId, second - data}});
    fileSpec.afterCues = seekHead({{row.secondNamesCues ? cuesId : tracksId,
                                row.secondNamesCues ? layout.cuesPosition - data
                                                    : layout.tracksPosition - data},
                               {cuesId, layout.fileSize * 2}});
    const Bytes file = BuildMatroskaFile(fileSpec, &layout);
    auto f = OpenBytes(file);
    ASSERT_EQ(f->hr, S_OK);
    EXPECT_EQ(f->Segment()->m_seekHeads.Count(), 2u);
    EXPECT_EQ(f->Segment()->m_cuesList.Count(), row.cues);
    if (row.cues) {
      EXPECT_EQ(f->Segment()->m_cuesList[0]->CuePoints().Count(), 2u);
    }
  }
}

}  // namespace
