// Shared pieces of the module tests: a private registry store per test, COM initialised on the
// test thread, the module's entry points by name, and its class registered by path so that the
// COM runtime loads it as a player's would.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "cli/module_host.h"
#include "module/setup.h"
#include "platform/comrt/comrt.h"
#include "tests/support/temp_dir.h"

namespace nv::test {

inline const char* ModulePath() { return NV_MODULE_PATH; }

// Whether the module is mapped in the process (without loading it).
inline bool ModuleMapped() {
  void* handle = ::dlopen(ModulePath(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = nvtest::MakeTempDir("nv_module");
    ASSERT_FALSE(m_dir.empty());
    NvComSetRegistryPath((m_dir + "/registry").c_str());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    if (m_handle != nullptr) ::dlclose(m_handle);
    m_handle = nullptr;
    CoFreeUnusedLibraries();
    CoUninitialize();
    NvComSetRegistryPath(nullptr);
    nvtest::RemoveTempDir(m_dir);
  }

  // One of the module's exports, loading the module by path (as a registration tool does).
  template <typename Fn>
  Fn Entry(const char* name) {
    if (m_handle == nullptr) m_handle = ::dlopen(ModulePath(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) return nullptr;
    return reinterpret_cast<Fn>(::dlsym(m_handle, name));
  }

  // The class registration of the module's path, so that CoCreateInstance loads it.
  void RegisterByPath() { ASSERT_EQ(WriteInprocServer(CLSID_NorvaneMkvSplitter, ModulePath()), S_OK); }

  std::string m_dir;
  void* m_handle = nullptr;
};

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using PlainEntryFn = HRESULT (*)();

}  // namespace nv::test
