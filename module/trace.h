// The module's connection to the diagnostic trace service.
//
// The trace service is a COM component outside the module (a host may register one in-process).
// When the module is loaded it asks the service once for the level that applies to it, by the
// module's file name without its directory; from then on every Trace(level, format, ...) call
// (platform/os/trace.h) whose level does not exceed that threshold is handed to the service with
// its format and unformatted arguments. The service formats and writes the line. Without a
// service the threshold stays 0 and nothing is written.
//
// Contracts:
// - Connect runs once, from the module's static initialisation on the loading thread; a failed
//   attempt is not repeated. Disconnect runs from its static termination at unload.
// - Between them the trace state is read without a lock from every thread of the filter; the
//   service must accept concurrent WriteV calls.
#pragma once

#include <cstdarg>

#include "platform/com/types.h"
#include "platform/com/unknown.h"

// {28C52B68-23D6-44CE-B923-B6E51FF47DB2}: the trace service's class.
NV_DEFINE_GUID(CLSID_NvTraceService, 0x28C52B68, 0x23D6, 0x44CE, 0xB9, 0x23, 0xB6, 0xE5, 0x1F, 0xF4, 0x7D, 0xB2);
// {16389917-8111-474D-B03B-0F34B172599E}: its interface.
NV_DEFINE_GUID(IID_INvTraceService, 0x16389917, 0x8111, 0x474D, 0xB0, 0x3B, 0x0F, 0x34, 0xB1, 0x72, 0x59, 0x9E);

// The trace service's interface. The module uses three methods; the slots between them keep the
// service's method order and are never called.
struct INvTraceService : public IUnknown {
  // The threshold for the module whose file name (without directory) is moduleName.
  STDMETHOD(GetModuleLevel)(LPCWSTR moduleName, ULONG* pLevel) PURE;
  STDMETHOD(Unused5)() PURE;
  // Formats format with args (printf rules) and writes the line of this level.
  STDMETHOD(WriteV)(ULONG level, const char* format, va_list args) PURE;
  STDMETHOD(Unused7)() PURE;
  STDMETHOD(Unused8)() PURE;
  // Called once by a client before it lets the service go.
  STDMETHOD(Finish)() PURE;
};

// The module's file name without its directory (after the last '\' or '/'), cut to at most 511
// characters and terminated, as the module asks the service for its level. Returns its length.
int TraceModuleName(HMODULE module, WCHAR (&name)[512]);

// The module-wide trace state. hModule is the module that contains the code (not the host
// process); it names the module to the service.
void ConnectTrace(HMODULE hModule);
void DisconnectTrace();
