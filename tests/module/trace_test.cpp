// The module's diagnostic trace through a trace service the host registers before the module
// loads: the level asked for by the module's file name, the lines written at levels 4 and 5, and
// the service let go when the module unloads.
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/trace_service.h"
#include "host/file_source.h"
#include "host/graph.h"
#include "platform/com/evcode.h"
#include "tests/module/module_fixture.h"

namespace nv::test {
namespace {

struct TraceLine {
  ULONG level;
  std::string text;
};

class ModuleTraceTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_FALSE(ModuleMapped()) << "the module must load inside the test, after the service";
    RegisterByPath();
    ASSERT_EQ(RegisterHostClasses(), S_OK);
  }
  void TearDown() override {
    m_registration.Revoke();
    if (m_service != nullptr) m_service->Release();
    RevokeHostClasses();
    ModuleTest::TearDown();
  }

  void StartService(ULONG level) {
    m_service = CLineTraceService::Create(level, [this](ULONG lineLevel, const char* text) {
      std::lock_guard<std::mutex> lock(m_linesLock);
      m_lines.push_back({lineLevel, text});
    });
    ASSERT_NE(m_service, nullptr);
    ASSERT_EQ(m_registration.Register(m_service), S_OK);
  }

  std::vector<TraceLine> Lines() {
    std::lock_guard<std::mutex> lock(m_linesLock);
    return m_lines;
  }
  bool Has(const std::regex& pattern) {
    for (const TraceLine& line : Lines()) {
      if (std::regex_match(line.text, pattern)) return true;
    }
    return false;
  }

  // Plays the bundled sample through a graph with the module's filter, to its end.
  void PlaySample() {
    CAsyncFileSource* source = nullptr;
    const std::string sample = std::string(NV_SOURCE_DIR) + "/samples/sample.mkv";
    ASSERT_EQ(CAsyncFileSource::CreateFromFile(sample.c_str(), FileSourceOptions(), &source), S_OK);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_NorvaneMkvSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    std::unique_ptr<CPlaybackGraph> playback;
    const HRESULT hr = CPlaybackGraph::Build(source, filter, nullptr, &playback);
    source->Release();
    filter->Release();
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(playback->Graph()->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(playback->Graph()->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    playback->Graph()->Stop();
  }

  CLineTraceService* m_service = nullptr;
  CTraceServiceRegistration m_registration;
  std::mutex m_linesLock;
  std::vector<TraceLine> m_lines;
};

const std::regex kCreate("MKVSplitter 0x[0-9a-f]+: Create Splitter");
const std::regex kDestroy("MKVSplitter 0x[0-9a-f]+: Destroy Splitter");
const std::regex kPause("MKVSplitter 0x[0-9a-f]+ Pause Begin");
const std::regex kPerBlock("MKVSplitter 0x[0-9a-f]+ (ProcessVideoTrack|ProcessAudioTrack|SendSampleToQueue|Send Sample): .*");

TEST_F(ModuleTraceTest, ConnectsAtLoadAndLetsGoAtUnload) {
  StartService(5);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_NorvaneMkvSplitter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(m_service->ModuleNames(), std::vector<std::string>{"norvane_mkv.so"})
      << "asked once at load, by the module's file name without its folder";
  EXPECT_EQ(m_service->FinishCount(), 0);
  factory->Release();
  CoFreeUnusedLibraries();
  ASSERT_FALSE(ModuleMapped());
  EXPECT_EQ(m_service->FinishCount(), 1) << "told once before the module lets it go";
  m_registration.Revoke();
  EXPECT_EQ(m_service->Release(), 0u) << "the module released the reference it held";
  m_service = nullptr;

  // A later load connects again, to whatever service is registered then (here none).
  ASSERT_EQ(CoGetClassObject(CLSID_NorvaneMkvSplitter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleMapped());
}

TEST_F(ModuleTraceTest, UnloadOnAnotherThreadKeepsThatThreadsCom) {
  StartService(4);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_NorvaneMkvSplitter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->Release();

  // The module initialised COM on this thread when it connected; a worker that unloads it must
  // not lose its own initialisation to the module's disconnection.
  HRESULT first = E_FAIL, after = E_FAIL;
  bool unloaded = false;
  std::thread worker([&] {
    first = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoFreeUnusedLibraries();
    unloaded = !ModuleMapped();
    after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // nested: S_FALSE while still initialised
    CoUninitialize();
    CoUninitialize();
  });
  worker.join();
  EXPECT_EQ(first, S_OK);
  EXPECT_TRUE(unloaded);
  EXPECT_EQ(after, S_FALSE);
  EXPECT_EQ(m_service->FinishCount(), 1);
  // The module's initialisation of this thread stays: only this thread can undo it.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

TEST_F(ModuleTraceTest, LinesByLevel) {
  struct Row {
    ULONG level;
    bool stateLines;  // level 4: creation, states, flushes
    bool blockLines;  // level 5: per block and per sample
  };
  const Row rows[] = {{0, false, false}, {3, false, false}, {4, true, false}, {5, true, true}, {9, true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE("level " + std::to_string(row.level));
    StartService(row.level);
    PlaySample();
    CoFreeUnusedLibraries();
    ASSERT_FALSE(ModuleMapped());

    EXPECT_EQ(m_service->ModuleNames(), std::vector<std::string>{"norvane_mkv.so"})
        << "asked once, by the module's file name without its folder";
    EXPECT_EQ(m_service->FinishCount(), 1) << "told once before the module lets it go";
    EXPECT_EQ(Has(kCreate), row.stateLines);
    EXPECT_EQ(Has(kDestroy), row.stateLines);
    EXPECT_EQ(Has(kPause), row.stateLines);
    EXPECT_EQ(Has(kPerBlock), row.blockLines);
    for (const TraceLine& line : Lines()) {
      EXPECT_LE(line.level, row.level) << line.text;
      EXPECT_EQ(line.text.rfind("MKVSplitter", 0), 0u) << line.text;
      EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
    }

    m_registration.Revoke();
    // Only the test's reference is left: the module released the one it held.
    EXPECT_EQ(m_service->Release(), 0u);
    m_service = nullptr;
    std::lock_guard<std::mutex> lock(m_linesLock);
    m_lines.clear();
  }
}

TEST_F(ModuleTraceTest, PlaysWithoutService) {
  // Without a registered service the module loads, works and unloads as usual.
  PlaySample();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleMapped());
}

}  // namespace
}  // namespace nv::test
