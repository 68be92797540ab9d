// Shared pieces of the runtime tests: a private registry store per test, COM initialised on the
// test thread, and a host class whose objects are counted.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/comrt/comrt.h"
#include "tests/support/temp_dir.h"

namespace nv::test {

// A minimal counted object and its factory, registered by the host with CoRegisterClassObject.
class CountedObject final : public IUnknown {
 public:
  explicit CountedObject(std::atomic<int>* live) : m_live(live) { ++*m_live; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    const int refs = --m_refs;
    if (refs == 0) {
      --*m_live;
      delete this;
    }
    return static_cast<ULONG>(refs);
  }

 private:
  std::atomic<int> m_refs{1};
  std::atomic<int>* m_live;
};

class CountingFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }  // lives on the stack
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ++created;
    auto* object = new CountedObject(&live);
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  std::atomic<int> refs{0};
  std::atomic<int> created{0};
  std::atomic<int> live{0};
};

class ComrtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = nvtest::MakeTempDir("nv_comrt");
    ASSERT_FALSE(m_dir.empty());
    NvComSetRegistryPath((m_dir + "/registry").c_str());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    CoFreeUnusedLibraries();
    NvComSetRegistryPath(nullptr);
    nvtest::RemoveTempDir(m_dir);
  }
  std::string m_dir;
};

// Whether the module at path is mapped in the process (without loading it).
inline bool ModuleMapped(const char* path) {
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

}  // namespace nv::test
