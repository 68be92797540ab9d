// The Attachments element (ID 0x1941A469): the files a Segment carries (fonts a styled subtitle
// track names, cover pictures), one record per AttachedFile (0x61A7).
//
// The open steps over the element; the filter reads it afterwards, at the first question
// (filter/metadata.h). The walk goes through a reader and never holds a file's bytes: FileData is
// located (file position and size) and read only when a caller asks for that file. Every read is
// bounded: headers of at most 12 bytes, text values of at most kMaxAttachmentText bytes, at most
// kMaxAttachments files and kMaxAttachedFileChildren children each.
//
// An AttachedFile is kept when it has FileName, FileMediaType and FileData, every child lies inside
// it and its FileData is at most kMaxAttachmentSize bytes. Any other one is left out, and the walk
// says which and why (AttachmentSkip), so that the caller can trace it; a child of Attachments
// that overruns the element, or a header that cannot be read, ends the walk with what was found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "matroska/segment.h"  // ISegmentReader
#include "platform/com/hresult.h"
#include "platform/com/types.h"

inline constexpr std::uint64_t kMaxAttachmentSize = 64u << 20;  // 64 MiB
inline constexpr std::uint64_t kMaxAttachmentText = 64u << 10;  // FileName, FileMediaType, FileDescription
inline constexpr std::size_t kMaxAttachments = 4096;
inline constexpr int kMaxAttachedFileChildren = 64;

struct AttachedFileRecord {
  std::string name;         // FileName, UTF-8
  std::string mediaType;    // FileMediaType
  std::string description;  // FileDescription, empty when absent
  std::uint64_t uid = 0;    // FileUID, 0 when absent
  std::uint64_t dataPosition = 0;  // file position of FileData's first byte
  std::uint64_t dataSize = 0;
  // A font type (IsFontMediaType) whose data begins as a font file does (LooksLikeFontData).
  bool font = false;
};

struct AttachmentSkip {
  std::uint64_t position = 0;  // file position of the AttachedFile (or of what ended the walk)
  const char* why = "";        // "damaged", "no FileName", "no FileMediaType", "no FileData", "larger than the cap"
};

struct AttachmentList {
  std::vector<AttachedFileRecord> files;
  std::vector<AttachmentSkip> skipped;
};

// Walks the Attachments element whose data begins at dataPosition and is size bytes long, and
// appends what it finds to *out. S_OK (also when nothing usable was found); E_POINTER.
HRESULT ReadAttachments(ISegmentReader* reader, std::uint64_t dataPosition, std::uint64_t size, AttachmentList* out);

// Whether the media type is one of the font types (font/ttf, font/otf, font/sfnt,
// application/x-truetype-font, application/vnd.ms-opentype, application/x-font-ttf,
// application/x-font-otf; ASCII case ignored).
bool IsFontMediaType(const std::string& mediaType);
// Whether the first bytes are those of a TrueType, OpenType or collection font file (at least 4).
bool LooksLikeFontData(const BYTE* data, std::uint64_t length);
