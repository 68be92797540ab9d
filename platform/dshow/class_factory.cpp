// CClassFactory: object creation from the module's class table and the server lock.
#include "platform/dshow/class_factory.h"

CUnknown* CFactoryTemplate::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const {
  HRESULT hrLocal = S_OK;
  if (phr == nullptr) phr = &hrLocal;
  if (m_lpfnNew == nullptr) {
    *phr = E_UNEXPECTED;
    return nullptr;
  }
  return m_lpfnNew(pUnk, phr);
}

std::atomic<LONG> CClassFactory::m_cLocked{0};

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject("Class factory"), m_pTemplate(pTemplate) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  // The decremented value is kept in a local because the member no longer exists after the delete.
  const LONG count = --m_cRef;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object hands its outer object only its non-delegating IUnknown.
  if (pUnkOuter != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;

  HRESULT hr = S_OK;
  CUnknown* pObject = m_pTemplate->CreateInstance(pUnkOuter, &hr);
  if (pObject == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pObject;
    return hr;
  }
  // Hold the object while asking, so that a refused interface deletes it.
  pObject->NonDelegatingAddRef();
  // A granted IID_IUnknown moves the count 1, 2, 1 and leaves the caller's reference; a refusal
  // moves it 1, 0.
  hr = pObject->NonDelegatingQueryInterface(riid, ppv);
  pObject->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  if (fLock) {
    ++m_cLocked;
  } else {
    --m_cLocked;
  }
  return S_OK;
}

BOOL CClassFactory::IsLocked() { return m_cLocked.load() > 0 ? TRUE : FALSE; }
