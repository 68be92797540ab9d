// The classes a host provides to every module it loads: RegisterHostClasses and
// RevokeHostClasses (host/graph.h).
#include <mutex>

#include "host/clock.h"
#include "host/graph.h"
#include "platform/com/clsids.h"
#include "platform/comrt/comrt.h"
#include "platform/dshow/allocator.h"

namespace {

// A class object for the classes the host provides; static, so AddRef and Release count nothing.
class CHostClassFactory final : public IClassFactory {
 public:
  using Creator = HRESULT (*)(REFIID riid, void** ppv);
  explicit CHostClassFactory(Creator creator) : m_creator(creator) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // No AddRef is needed on the pointer handed out, since the object is static and its count is a
    // constant.
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Neither creator takes an outer object, so aggregation is refused before one is called.
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    return m_creator(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  Creator m_creator;
};

HRESULT CreateMemoryAllocatorObject(REFIID riid, void** ppv) {
  HRESULT hr = S_OK;
  CUnknown* object = CMemAllocator::CreateInstance(nullptr, &hr);
  if (object == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  // The new object starts without a reference. This temporary one keeps it alive through the
  // query: on success the count goes 1, 2, 1 and the caller owns the rest; on failure the release
  // destroys the object.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

HRESULT CreateClockObject(REFIID riid, void** ppv) {
  CSystemClock* clock = CSystemClock::Create();
  if (clock == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = clock->QueryInterface(riid, ppv);
  // Drops the reference that came with Create. The caller's reference from QueryInterface remains,
  // or the clock goes away if the query failed.
  clock->Release();
  return hr;
}

CHostClassFactory g_allocatorFactory(CreateMemoryAllocatorObject);
CHostClassFactory g_clockFactory(CreateClockObject);
std::mutex g_hostClassesLock;
// Counts successful registrations not yet revoked. The cookies are valid only while it is above 0,
// and g_hostClassesLock guards both.
int g_hostClassesCount = 0;
DWORD g_hostCookies[2] = {0, 0};

}  // namespace

HRESULT RegisterHostClasses() {
  std::lock_guard<std::mutex> lock(g_hostClassesLock);
  if (g_hostClassesCount > 0) {
    ++g_hostClassesCount;
    return S_OK;
  }
  HRESULT hr = CoRegisterClassObject(CLSID_MemoryAllocator, &g_allocatorFactory, CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &g_hostCookies[0]);
  if (FAILED(hr)) return hr;
  hr = CoRegisterClassObject(CLSID_SystemClock, &g_clockFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                             &g_hostCookies[1]);
  // Both classes are registered or neither: the first is withdrawn and the count stays 0, so a
  // later call starts over.
  if (FAILED(hr)) {
    CoRevokeClassObject(g_hostCookies[0]);
    return hr;
  }
  g_hostClassesCount = 1;
  return S_OK;
}

void RevokeHostClasses() {
  std::lock_guard<std::mutex> lock(g_hostClassesLock);
  // After two registrations the first revoke only lowers the count from 2 to 1, and the second
  // reaches 0 and withdraws the classes. A surplus call at 0 does nothing.
  if (g_hostClassesCount == 0 || --g_hostClassesCount > 0) return;
  CoRevokeClassObject(g_hostCookies[0]);
  CoRevokeClassObject(g_hostCookies[1]);
}
