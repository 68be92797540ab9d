// The file's chapters and segment-level tags for the player interfaces, read from the Chapters
// and Tags elements (matroska/chapters.h) after the open, without changing what the open found;
// and its attached files, from the Attachments elements found the same way (matroska/attachments.h;
// walked through the byte source, never read whole; a file left out or a font type whose bytes
// are no font's is written to the trace).
//
// Where they are: every Chapters and Tags element named by a SeekHead entry (they often follow
// the clusters), and those met between the Segment's start and the first Cluster (at most 256
// top-level elements are looked at). The head is read in one piece, and each element outside it
// with one bounded read that most often holds it whole (an element larger than
// kMaxMetadataElement is left out); the first Chapters element found is the one used, the
// segment-level values of every Tags element are kept in file order.
//
// Threads: the application thread (the byte source serialises its reads with the reading
// thread's).
#pragma once

#include <cstdint>

#include "matroska/attachments.h"
#include "matroska/chapters.h"

class CByteSource;
class CSegment;

inline constexpr std::uint64_t kMaxMetadataElement = 8u << 20;  // 8 MiB

struct FileMetadata {
  CChapters chapters;
  CTags tags;
  bool hasChapters = false;
  AttachmentList attachments;  // every Attachments element's files, in file order
};

// S_OK (also when the file has neither element); E_POINTER.
HRESULT LoadFileMetadata(CByteSource* source, const CSegment* segment, FileMetadata* metadata);
