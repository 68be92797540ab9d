// The module's entry points over its class table: the DLL entry, the class object and the unload test.
#include "platform/dshow/dll_entry.h"

#include <new>

HINSTANCE g_hInst = nullptr;

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
#ifdef _WIN32
      // No template needs per-thread work; spare the loader the calls.
      DisableThreadLibraryCalls(static_cast<HMODULE>(hInstance));
#endif
      g_hInst = hInstance;
      for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate& entry = g_Templates[i];
        if (entry.m_lpfnInit != nullptr) entry.m_lpfnInit(TRUE, entry.m_ClsID);
      }
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate& entry = g_Templates[i];
        if (entry.m_lpfnInit != nullptr) entry.m_lpfnInit(FALSE, entry.m_ClsID);
      }
      break;
    default:
      break;
  }
  return TRUE;
}

HRESULT AMovieDllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* pTemplate = &g_Templates[i];
    // With duplicate class identifiers the first entry in the table wins.
    if (!pTemplate->IsClassID(rclsid)) continue;
    CClassFactory* pFactory = new (std::nothrow) CClassFactory(pTemplate);
    if (pFactory == nullptr) return E_OUTOFMEMORY;
    // The count starts at 0, so this is the caller's reference.
    pFactory->AddRef();
    *ppv = static_cast<IClassFactory*>(pFactory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AMovieDllCanUnloadNow() {
  return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0) ? S_FALSE : S_OK;
}
