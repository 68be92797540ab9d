// CBaseObject's live-object count and CUnknown's reference counting and aggregation.
#include "platform/dshow/combase.h"

std::atomic<LONG> CBaseObject::m_cObjects{0};

CBaseObject::CBaseObject(const char* pName) : m_pName(pName) { ++m_cObjects; }

CBaseObject::~CBaseObject() { --m_cObjects; }

LONG CBaseObject::ObjectsActive() { return m_cObjects.load(); }

CUnknown::CUnknown(const char* pName, LPUNKNOWN pUnk, HRESULT*)
    : CBaseObject(pName), m_pUnknown(pUnk != nullptr ? pUnk : &m_innerUnknown) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown) return GetInterface(&m_innerUnknown, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  const LONG count = --m_cRef;
  if (count == 0) {
    // Guards the deletion against a destructor that takes and releases a reference to itself.
    m_cRef = 1;
    // During the destructor, a take and drop moves the count 1, 2, 1 and never reaches this branch
    // again.
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}
