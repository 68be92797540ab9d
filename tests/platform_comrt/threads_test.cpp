// The runtime used from many threads at once: creation from a module that other threads keep
// trying to unload, host class registration, and registry writes.
#include <chrono>
#include <thread>
#include <vector>

#include "platform/com/strmif.h"
#include "tests/platform_comrt/comrt_fixture.h"
#include "tests/platform_comrt/test_module.h"

namespace nv::test {
namespace {

using ComrtThreads = ComrtTest;

TEST_F(ComrtThreads, CreateReleaseAndUnloadConcurrently) {
  CountingFactory service;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kHostServiceClsid, &service, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  void* handle = ::dlopen(NV_TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllRegisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(), S_OK);
  ::dlclose(handle);

  constexpr int kThreads = 6;
  constexpr int kRounds = 60;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < kRounds; ++i) {
        if (t % 3 == 0) {
          // Spread over the whole run, so that the module is unloaded and loaded again while the
          // others create objects, not only before they have started.
          CoFreeUnusedLibraries();
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          continue;
        }
        IPersist* probe = nullptr;
        if (CoCreateInstance(kProbeClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                             reinterpret_cast<void**>(&probe)) != S_OK) {
          ++failures[t];
          continue;
        }
        CLSID clsid{};
        if (probe->GetClassID(&clsid) != S_OK || clsid != kProbeClsid) ++failures[t];
        probe->Release();
        if (t % 3 == 1) {
          // Registry writes interleaved with the lookups of the other threads.
          HKEY key = nullptr;
          const DWORD v = static_cast<DWORD>(i);
          if (RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Threads\\Counter", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr) != ERROR_SUCCESS ||
              RegSetValueExW(key, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS) {
            ++failures[t];
          }
          if (key != nullptr) RegCloseKey(key);
        }
      }
      CoUninitialize();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  CoFreeUnusedLibraries();
  EXPECT_EQ(NvComLoadedLibraryCount(), 0u);
  EXPECT_FALSE(ModuleMapped(NV_TEST_MODULE_PATH));
  EXPECT_EQ(service.live, 0);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

}  // namespace
}  // namespace nv::test
