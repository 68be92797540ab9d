// Which track an output pin of the splitter carries, for mkvsplit play's reports.
//
// The selected track of the pin's kind in the splitter's track list, when the splitter has one.
// A splitter without one leaves it to mkvsplit's own reading of the file: the one track of the
// pin's kind that the splitter can offer, or among several the one whose media types hold the
// type the pin connected with; 0 when that leaves more than one. A pin's kind is read from the
// start of its name ("Video", "Audio", "Subtitle"), as the splitter names its pins and the
// entries of its track list. Application thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "matroska/segment.h"
#include "platform/com/strmif.h"

// TRACK_TYPE_VIDEO, _AUDIO or _SUBTITLE by the start of a pin's name; 0 for any other name.
std::uint64_t PinTrackType(const std::u16string& name);

// The TrackNumber of the selected track of each kind, as the splitter's track list names them
// ("Video", "Audio 1(eng)", "Subtitle 1(eng)", ...). Empty when the splitter has no track list;
// a kind with more than one selected track is left out.
std::map<std::uint64_t, std::uint64_t> SelectedTracks(IBaseFilter* filter);

// The TrackNumber the pin pinName carries (see above); segment is mkvsplit's own reading of the
// file (may be null), connected the pin's connection type. 0 when it cannot be told.
std::uint64_t ResolveTrack(const std::map<std::uint64_t, std::uint64_t>& selected, const CSegment* segment,
                           const std::u16string& pinName, const AM_MEDIA_TYPE& connected);
