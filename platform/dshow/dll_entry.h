// The module's entry points, served from its class table (class_factory.h).
//
// The module defines g_Templates/g_cTemplates and its five exports as one-line calls:
//
//   STDAPI DllGetClassObject(REFCLSID c, REFIID i, void** pv) { return AMovieDllGetClassObject(c, i, pv); }
//   STDAPI DllCanUnloadNow() { return AMovieDllCanUnloadNow(); }
//   STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
//   STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
//   BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID pv) { return DllEntryPoint(h, reason, pv); }
//
// On Linux no loader calls DllMain: a module calls DllEntryPoint itself (e.g. from a static
// constructor and destructor, with NvThisModule() as the instance), and the registration finds
// the module's file from its own code address when g_hInst was never set.
#pragma once

#include "platform/com/strmif.h"
#include "platform/dshow/class_factory.h"

#ifndef _WIN32
// DllMain reasons, with the Windows values (the system headers have them on Windows).
#ifndef DLL_PROCESS_DETACH
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#endif
#endif

struct IFilterMapper;
struct IFilterMapper2;

// Defined by the module: its class table.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module instance recorded at process attach (null before).
extern HINSTANCE g_hInst;

// ---- entry points ---------------------------------------------------------------------------

// Process attach: turns off thread attach/detach notifications (Windows), records the instance
// and runs every template's initialisation routine with TRUE. Process detach: runs them with
// FALSE. Thread notifications do nothing. Always TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

// E_POINTER for a null ppv; E_NOINTERFACE unless riid is IID_IUnknown or IID_IClassFactory;
// CLASS_E_CLASSNOTAVAILABLE when no template has the class; E_OUTOFMEMORY; otherwise S_OK with a
// new class factory for the template (one reference).
HRESULT AMovieDllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

// S_FALSE while objects of the module live (class factories included) or the server is locked,
// otherwise S_OK.
HRESULT AMovieDllCanUnloadNow();

// ---- registration ---------------------------------------------------------------------------

// Writes HKEY_CLASSES_ROOT\CLSID\{clsid} (default value szDescription) with the subkey
// szServerType (default value szFileName, "ThreadingModel" = szThreadingModel). A registry
// failure is returned as an HRESULT.
HRESULT AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel = NV_WIDE("Both"),
                                  LPCWSTR szServerType = NV_WIDE("InprocServer32"));
// Removes HKEY_CLASSES_ROOT\CLSID\{clsid} and everything below it; S_OK when it is not there.
HRESULT AMovieSetupUnregisterServer(CLSID clsServer);

// Registers (or unregisters) one filter setup record with the filter mapper, in its category
// (the legacy filter category when the record names none). S_FALSE for a null record. Removing
// a filter that is not registered is S_OK.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2, BOOL bRegister);
// The same through the old filter mapper interface (filter, pins, pin types).
HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper* pIFM, BOOL bRegister);

// Registers (TRUE) or unregisters (FALSE) every template of the module, in this order: the
// module's file name; COM initialised for the call; each template's class registration
// (AMovieSetupRegisterServer/AMovieSetupUnregisterServer); the filter mapper (CLSID_FilterMapper2,
// else the old CLSID_FilterMapper) and each template's filter setup record; the mapper released,
// CoFreeUnusedLibraries, COM uninitialised. Returns the first failure unchanged (registry, COM,
// mapper), else S_OK; a failing step ends the sequence.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);
