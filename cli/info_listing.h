// The element listing that mkvsplit info prints first (cli/info_listing.cpp): rendered from an
// engine, either the one a splitter from the module opened (through its engine access,
// filter/engine_access.h) or mkvsplit's own engine session; both give the same bytes.
// Application thread only.
#pragma once

#include <string>

#include "platform/com/types.h"

class CMkvElementParser;
struct IBaseFilter;

struct InfoListingOptions {
  const char* file = nullptr;  // the name printed as the file
  bool json = false;           // JSON members (no enclosing braces closed) instead of text lines
  bool verbose = false;        // also the seek index
};

// Appends the listing of an opened engine to *out: S_OK, or E_OUTOFMEMORY (nothing appended).
HRESULT RenderInfoListing(const CMkvElementParser& engine, const InfoListingOptions& options, std::string* out);

// The listing of the engine of filter, a splitter of the module whose input is connected, read
// through its engine access with the given build stamp (the second form: this build's). S_OK with
// the listing appended to *out; otherwise nothing appended and the failure: E_NOINTERFACE when
// the filter has no engine access, the access's refusal (E_ACCESSDENIED: another build's stamp;
// VFW_E_NOT_CONNECTED: no file open), E_POINTER for null arguments, E_OUTOFMEMORY.
HRESULT RenderInfoListingOf(IBaseFilter* filter, const char* buildStamp, const InfoListingOptions& options,
                            std::string* out);
HRESULT RenderInfoListingOf(IBaseFilter* filter, const InfoListingOptions& options, std::string* out);
