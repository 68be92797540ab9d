// The module's five exports, served by the filter kit from the class table in setup.cpp.
#include "module/file_types.h"
#include "platform/dshow/dll_entry.h"
#include "platform/os/module.h"

#ifdef _WIN32
#define NV_EXPORT
#else
#define NV_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

NV_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return AMovieDllGetClassObject(rclsid, riid, ppv);
}

NV_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return AMovieDllCanUnloadNow(); }

// The class and filter mapper entries, then the file types that lead to the splitter.
NV_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  const HRESULT hr = AMovieDllRegisterServer2(TRUE);
  return SUCCEEDED(hr) ? RegisterFileTypes() : hr;
}

NV_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const HRESULT hrTypes = UnregisterFileTypes();
  const HRESULT hr = AMovieDllRegisterServer2(FALSE);
  return FAILED(hr) ? hr : hrTypes;
}

NV_EXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pvReserved) {
  return DllEntryPoint(hInstance, dwReason, pvReserved);
}

}  // extern "C"

#ifndef _WIN32
namespace {

// No loader calls DllMain here: the module's static initialisation and termination stand in for
// process attach and detach, with the module's own load address as its instance.
struct ProcessAttach {
  ProcessAttach() { DllMain(NvThisModule(), DLL_PROCESS_ATTACH, nullptr); }
  ~ProcessAttach() { DllMain(NvThisModule(), DLL_PROCESS_DETACH, nullptr); }
};
const ProcessAttach g_processAttach;

}  // namespace
#endif
