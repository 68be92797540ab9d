// The track list a player sees, for mkvsplit info: the file source is connected to a splitter
// created from the module through the COM runtime (the module built beside mkvsplit, as play
// loads it, cli/module_host.h), and the splitter's track list (its feature of type 22) is read:
// every track it lists, with its display name and whether the default choice selected it.
// Nothing is played; the module is unloaded again before the call returns.
//
// Text: one line per track, prefixed by indent:
//   track 3: Audio 2(jpn) [selected]
// ("-" for a track of a type without a name). JSON: an array of
//   {"number":3,"display_name":"Audio 2(jpn)","language":"jpn","codec_value":513,"selected":true}
// (display_name and language absent when the list has none). Application thread only.
#pragma once

#include <string>

#include "platform/com/strmif.h"
#include "platform/com/types.h"

// S_OK with the description appended to *out; E_POINTER; E_NOTIMPL when mkvsplit was built
// without the module host; the failure of loading the module, of opening the file or of
// connecting it to the splitter; E_NOINTERFACE when the splitter has no track list (nothing is
// appended on failure).
HRESULT DescribeSplitterTrackList(const char* file, bool json, const char* indent, std::string* out);

// The same for a splitter whose input is already connected (one reference of the caller's; not
// kept): S_OK with the description appended; E_POINTER; E_NOTIMPL as above; E_NOINTERFACE when
// the splitter has no track list; the failure of reading it.
HRESULT DescribeTrackListOf(IBaseFilter* filter, bool json, const char* indent, std::string* out);
