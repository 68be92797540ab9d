// The output pins a splitter from the module makes for a file, each with the media types it
// offers: the file source is connected to a splitter created through the COM runtime (as play
// does, cli/module_host.h), the pins are read, and nothing is played.
//
// Text: "pin NAME" per pin, then its types as mediatype/describe.h writes them, every line
// prefixed by indent. JSON: an array of {"name":"Video","types":[...]} objects.
// Application thread only; the module is unloaded again before it returns.
#pragma once

#include <functional>
#include <string>

#include "cli/module_host.h"

// S_OK with the description appended to *out; the failure of loading the module, of opening the
// file (E_FAIL) or of connecting it to the splitter otherwise (nothing appended). connected, when
// given, is called with the splitter once its input is connected, so that a caller reads more of
// it from the same opening of the file (info reads the track list there). configure, when given,
// is called with the splitter before its input is connected (info hands it the preferences); its
// failure is returned.
HRESULT DescribeSplitterPins(const char* file, const ModuleOptions& options, bool json, const char* indent,
                             std::string* out, const std::function<void(IBaseFilter*)>& connected = {},
                             const std::function<HRESULT(IBaseFilter*)>& configure = {});
