// What the module tells the system about its one class, the splitter filter: the factory template
// table that the kit's entry points serve (platform/dshow/dll_entry.h) and the filter setup record
// that registration hands to the filter mapper.
//
// The registered pins only describe the filter to a graph's intelligent connection: "Input" takes
// a byte stream, "Audio" and "Video" offer MPEG-1 types. The pins a filter really has are made per
// file when its input connects.
#pragma once

#include "platform/com/strmif.h"
#include "platform/com/clsids.h"
#include "platform/dshow/class_factory.h"

// {58DBF268-84B8-476E-B598-6C6DEA43DECC}: the splitter filter's class.
NV_DEFINE_GUID(CLSID_NorvaneMkvSplitter, 0x58DBF268, 0x84B8, 0x476E, 0xB5, 0x98, 0x6C, 0x6D, 0xEA, 0x43, 0xDE, 0xCC);

// The filter's name: the template name, the registered friendly name and the version resource's
// description.
#define NV_SPLITTER_NAME "Norvane MKV Splitter"

// MERIT_NORMAL + 1: preferred over ordinary splitters of the same types.
inline constexpr DWORD kSplitterMerit = 0x00600001;

// The filter setup record: class, name, merit and the three pin records.
extern const AMOVIESETUP_FILTER g_SplitterSetup;

// Creates a splitter filter for the factory: null (the factory reports E_OUTOFMEMORY) when memory
// runs out, a construction failure in *phr otherwise.
CUnknown* CreateSplitterInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);

#ifdef _WIN32
// Creates the splitter's property page (CLSID_NorvaneMkvPropertyPage, platform/com/clsids.h).
CUnknown* CreatePropertyPageInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);
#endif
