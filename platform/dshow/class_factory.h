// The module's class table and its class factory.
//
// A module describes each class it serves with one CFactoryTemplate entry (name, class
// identifier, creation function, optional initialisation routine, optional filter setup record)
// in a table it defines itself:
//
//   CFactoryTemplate g_Templates[] = {{NV_WIDE("Name"), &CLSID_X, CX::CreateInstance, nullptr, &setupX}};
//   int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
//
// The module entry helpers (dll_entry.h) serve DllGetClassObject, DllCanUnloadNow, DllMain and
// registration from that table; CClassFactory is the class object they hand out per entry.
#pragma once

#include <atomic>

#include "platform/com/strmif.h"
#include "platform/dshow/combase.h"

// Creates an object (reference count 0) for pUnkOuter (null: not aggregated). Null when memory
// runs out; a failure in *phr otherwise (the factory then deletes the object).
using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module is loaded (process attach) and FALSE when it is unloaded.
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return m_ClsID != nullptr && *m_ClsID == rclsid; }
  // The creation function's answer; E_UNEXPECTED (and null) for an entry without one.
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const;
};

// The class object of one template entry. It counts as a live object of the module (so
// DllCanUnloadNow says S_FALSE while one exists) and deletes itself at its last Release.
// LockServer counts for the whole module. Thread-safe.
class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);
  virtual ~CClassFactory() = default;

  // IUnknown and IClassFactory only.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // E_POINTER; CLASS_E_NOAGGREGATION when aggregating (pUnkOuter not null) and riid is not
  // IID_IUnknown; E_OUTOFMEMORY when the creation function gives no object and no failure; the
  // creation function's failure; otherwise the object's answer to riid (a refused interface
  // destroys the new object again).
  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
  // Counts module locks up (TRUE) or down (FALSE).
  STDMETHODIMP LockServer(BOOL fLock) override;

  // Some LockServer(TRUE) is not balanced yet.
  static BOOL IsLocked();

 private:
  const CFactoryTemplate* m_pTemplate;
  std::atomic<LONG> m_cRef{0};
  static std::atomic<LONG> m_cLocked;
};
