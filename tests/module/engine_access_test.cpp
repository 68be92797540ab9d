// The splitter's engine access (filter/engine_access.h) as mkvsplit info uses it: the engine of
// a connected splitter from the module is handed over only to a caller of the same build, and
// the listing info renders from it is the same as the one from mkvsplit's own engine session,
// which info falls back to when the access is refused.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/engine_session.h"
#include "cli/info_listing.h"
#include "cli/module_pins.h"
#include "engine/engine.h"
#include "filter/engine_access.h"
#include "host/file_source.h"
#include "matroska/segment.h"
#include "nv_build_stamp.h"
#include "tests/module/module_fixture.h"

namespace nv::test {
namespace {

const char* Sample() { return NV_SOURCE_DIR "/samples/sample.mkv"; }

struct Visits {
  int calls = 0;
  std::uint64_t firstCluster = 0;
};

void CountVisit(const CMkvElementParser* engine, void* context) {
  auto* visits = static_cast<Visits*>(context);
  ++visits->calls;
  if (engine != nullptr && engine->Segment() != nullptr) visits->firstCluster = engine->Segment()->m_llFirstClusterPosition;
}

// This build's stamp with its last character changed: what a caller of another build hands.
std::string OtherStamp() {
  std::string stamp = NV_BUILD_STAMP;
  stamp.back() = stamp.back() == '0' ? '1' : '0';
  return stamp;
}

// A splitter connected to the sample: only this build's stamp reaches the engine; every refusal
// makes no call.
TEST(EngineAccess, OnlyThisBuildsStampReachesTheEngine) {
  const std::string other = OtherStamp();
  const std::string prefix = std::string(NV_BUILD_STAMP).substr(0, 8);
  struct Row {
    const char* what;
    const char* stamp;
    MkvEngineVisit visit;
    HRESULT expected;
  };
  const Row rows[] = {
      {"another build's stamp", other.c_str(), &CountVisit, E_ACCESSDENIED},
      {"an empty stamp", "", &CountVisit, E_ACCESSDENIED},
      {"this stamp's prefix", prefix.c_str(), &CountVisit, E_ACCESSDENIED},
      {"no stamp", nullptr, &CountVisit, E_POINTER},
      {"no visit", NV_BUILD_STAMP, nullptr, E_POINTER},
  };
  bool connected = false;
  std::string pins;
  const HRESULT hr = DescribeSplitterPins(Sample(), ModuleOptions(), false, "", &pins, [&](IBaseFilter* filter) {
    connected = true;
    IMkvEngineAccess* access = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IMkvEngineAccess, reinterpret_cast<void**>(&access)), S_OK);
    ASSERT_NE(access, nullptr);
    for (const Row& row : rows) {
      Visits visits;
      EXPECT_EQ(access->VisitEngine(row.stamp, row.visit, &visits), row.expected) << row.what;
      EXPECT_EQ(visits.calls, 0) << row.what;
    }
    Visits visits;
    EXPECT_EQ(access->VisitEngine(NV_BUILD_STAMP, &CountVisit, &visits), S_OK);
    EXPECT_EQ(visits.calls, 1);
    EXPECT_GT(visits.firstCluster, 0u);
    access->Release();
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(connected);
}

// A splitter without a file refuses this build's stamp too: there is no engine to read.
TEST(EngineAccess, NoFileNoCall) {
  CModuleHost host;
  ASSERT_EQ(host.Start(ModuleOptions()), S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(host.CreateSplitter(&filter), S_OK);
  IMkvEngineAccess* access = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IMkvEngineAccess, reinterpret_cast<void**>(&access)), S_OK);
  Visits visits;
  EXPECT_EQ(access->VisitEngine(NV_BUILD_STAMP, &CountVisit, &visits), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(visits.calls, 0);
  access->Release();
  filter->Release();
}

// The files info is compared on here: the sample and, when the test media are there, files of
// both muxers, with subtitles, several audio tracks, WebM and a file cut inside its clusters.
std::vector<std::string> ListingFiles() {
  std::vector<std::string> files{Sample()};
  const char* corpus = std::getenv("NV_CORPUS_DIR");
  if (corpus == nullptr) return files;
  for (const char* name : {"h264_aac.mkv", "h264_aac_mkvmerge.mkv", "subtitles.mkv", "multi_audio.mkv",
                           "vp8_vorbis.webm", "trunc_second_cluster.mkv"}) {
    const std::string path = std::string(corpus) + "/" + name;
    if (::access(path.c_str(), R_OK) == 0) files.push_back(path);
  }
  return files;
}

// What info prints first is the same whether it comes through the splitter's engine or, when the
// splitter refuses the stamp, from mkvsplit's own engine session; the refusal leaves the output
// alone. A filter without the interface (the file source) answers E_NOINTERFACE.
TEST(EngineAccess, RefusedAccessFallsBackToTheSameListing) {
  const std::string other = OtherStamp();
  const InfoListingOptions formats[] = {{nullptr, false, false}, {nullptr, true, false}, {nullptr, false, true},
                                        {nullptr, true, true}};
  for (const std::string& file : ListingFiles()) {
    CEngineSession session;
    ASSERT_EQ(session.Open(file.c_str()), S_OK) << file;
    for (InfoListingOptions options : formats) {
      options.file = file.c_str();
      const std::string what = file + (options.json ? " json" : " text") + (options.verbose ? " verbose" : "");
      std::string own;
      ASSERT_EQ(RenderInfoListing(*session.Engine(), options, &own), S_OK) << what;
      ASSERT_FALSE(own.empty()) << what;
      std::string refused = "kept";
      std::string listing;
      HRESULT hrRefused = E_FAIL;
      HRESULT hrListing = E_FAIL;
      std::string pins;
      ASSERT_EQ(DescribeSplitterPins(file.c_str(), ModuleOptions(), false, "", &pins,
                                     [&](IBaseFilter* filter) {
                                       hrRefused = RenderInfoListingOf(filter, other.c_str(), options, &refused);
                                       hrListing = RenderInfoListingOf(filter, options, &listing);
                                     }),
                S_OK)
          << what;
      EXPECT_EQ(hrRefused, E_ACCESSDENIED) << what;
      EXPECT_EQ(refused, "kept") << what;
      EXPECT_EQ(hrListing, S_OK) << what;
      EXPECT_EQ(listing, own) << what;
    }
  }

  CAsyncFileSource* source = nullptr;
  ASSERT_EQ(CAsyncFileSource::CreateFromFile(Sample(), FileSourceOptions(), &source), S_OK);
  std::string out = "kept";
  EXPECT_EQ(RenderInfoListingOf(source, InfoListingOptions{Sample(), false, false}, &out), E_NOINTERFACE);
  EXPECT_EQ(out, "kept");
  source->Release();
}

}  // namespace
}  // namespace nv::test
