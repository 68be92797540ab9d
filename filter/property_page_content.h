// What the splitter's property page shows of the open file (the stream menu with the selected
// tracks, the default choice and why, the chapters) and the settings it edits, read through the
// filter's own COM interfaces only, so that the page needs nothing of the filter but its face.
#pragma once

#include <string>
#include <vector>

#include "filter/preferences.h"
#include "platform/com/unknown.h"

struct PropertyPageContent {
  std::vector<std::string> tracks;    // one line per stream-menu entry, "*" marking the enabled ones
  std::vector<std::string> choice;    // "video: track 1 (codec and size)", audio, subtitles
  std::vector<std::string> chapters;  // "1  00:00:02.000  Name"
  bool hasFile = false;               // false: the filter has no file (the lists say so)
};

// The content of the page for the filter behind *filter (UTF-8 lines). E_POINTER for null.
HRESULT DescribeForPropertyPage(IUnknown* filter, PropertyPageContent* content);

// The settings as the page's edit fields show them: "jpn, eng"; and the mode names the
// page's list offers are SubtitleModeName's.
std::string FormatLanguageList(const std::vector<std::string>& languages);

// UTF-16 text as UTF-8: length units, or up to the terminating 0 when length is -1.
std::string Utf8FromWide(const WCHAR* text, int length);
