// The registry entries that make the system's file source and RenderFile pick the splitter for
// Matroska and WebM files, as stock parsers register theirs (all under HKEY_CLASSES_ROOT):
//
//   Media Type\{E436EB83-524F-11CE-9F53-0020AF0BA770}\{25AF2251-56F4-492C-9639-F5911A4CE3C3}
//       "0"             = "0,4,,1A45DFA3"      the EBML header's first four bytes
//       "Source Filter" = the File Source (Async) class
//   Media Type\Extensions\.mkv, .mka, .mks, .webm
//       "Source Filter" = the File Source (Async) class
//       "Media Type"    = the stream major type, "Subtype" = the Matroska subtype above
//
// The file source gives a file those bytes start with the Matroska subtype of the stream type,
// which the splitter's registered input pin (any subtype of the stream type) takes.
#pragma once

#include "platform/com/unknown.h"

// Writes the entries above (S_OK, or the registry's failure as an HRESULT).
HRESULT RegisterFileTypes();
// Removes exactly those entries: the check-bytes key, and each extension key whose Subtype is
// still the Matroska subtype above (one another registration has taken over since is left
// alone). The system's own parent keys stay. Entries already gone are no failure.
HRESULT UnregisterFileTypes();
