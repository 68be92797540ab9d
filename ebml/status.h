// ParseStatus: what went wrong in the heart, where, and the result code a caller is given for it.
//
// A failure of the open, the stream or the seek is recorded where it happens as a status: a code
// naming the fault (the I/O states of the byte source kept apart from the named parse errors),
// the ID of the element it concerns (0 when none), the file position where it was found and, for
// a few codes, a value (a version number, a size). The HRESULT a caller sees is derived from it
// by one table (ToHResult), so the codes callers see stay what they were; the words of the cause
// (StatusCause) are what mkvsplit prints after that code.
//
// This table is the one list of causes: the file-system causes mkvsplit finds before any byte is
// read (no such file, a directory, a pipe) are in it too, so that every cause is worded once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ebml/ids.h"
#include "platform/com/hresult.h"

enum class StatusCode : std::uint8_t {
  kOk = 0,
  // I/O states: the file or the byte source, not its contents.
  kNoSource,          // the host has no byte source
  kNoSuchFile,        // the path names nothing
  kIsDirectory,       // the path names a directory
  kPermissionDenied,  // the file cannot be opened for reading
  kNotSeekable,       // a pipe, a FIFO, a socket or a terminal: no length, no seek
  kLengthFailed,      // the source cannot say how long the file is
  kEmptyFile,         // the file has no bytes
  kReadFailed,        // a read of the byte source failed
  kOutOfMemory,       // a buffer the file needs cannot be had
  // Named parse errors: the file's bytes.
  kNotEbml,              // the first element is not an EBML header
  kBadHeader,            // an element header (ID or size) that cannot be read
  kUnexpectedTopLevel,   // an element that cannot stand at the top level of the file
  kBadEbmlHeader,        // the EBML header cannot be read or names no Matroska/WebM DocType
  kNewerEbml,            // the EBML header's read version is above the one this reader reads (value)
  kHeadTruncated,        // the file ends before Info and Tracks have been read
  kFirstClusterTruncated,  // the file ends inside the first Cluster
  kElementPastEnd,       // an element claims more bytes than the file holds
  kElementTooLarge,      // an element needs a window larger than the open reads
  kNoCluster,            // the file ends after the head, before any Cluster
  kHeadIncomplete,       // the Segment ends without Info, Tracks or a Cluster
  kBadSegment,           // the Segment's head is damaged (its scan gave up)
  kBadCluster,           // a Cluster that cannot be read where one must be
  kBadBlock,             // a block whose header or lacing cannot be read
  kNoPlayableTrack,      // the head reads, but no track gets a pin (mkvsplit's own finding)
  kBadArgument,          // a null pointer or a value out of range from the caller
  kNotFound,             // the seek found no Cluster or block to answer with
};

struct ParseStatus {
  StatusCode code = StatusCode::kOk;
  ElementId id = 0;            // the element concerned; 0 when none
  std::uint64_t position = 0;  // file position where the fault was found
  std::uint64_t value = 0;     // a size or count the cause concerns (kElementTooLarge: the window)
  // The byte source's own failure code for the I/O states that pass it on (kLengthFailed,
  // kReadFailed on the open's first read); S_OK otherwise.
  HRESULT ioResult = S_OK;

  bool Ok() const { return code == StatusCode::kOk; }
};

inline ParseStatus MakeStatus(StatusCode code, ElementId id = 0, std::uint64_t position = 0,
                              std::uint64_t value = 0) {
  ParseStatus s;
  s.code = code;
  s.id = id;
  s.position = position;
  s.value = value;
  return s;
}

// The result code a caller sees for a status: S_OK for kOk; the source's own code where it is
// passed on (ioResult); else by code (E_POINTER, E_OUTOFMEMORY, E_UNEXPECTED for an element
// larger than any window, E_FAIL for every other fault).
HRESULT ToHResult(const ParseStatus& status);

// The cause in words, without position: "not a Matroska or WebM file (no EBML header)", ...
const char* StatusText(StatusCode code);

// The cause in words with what the status names: StatusText, then " (element 0x1F43B675 at byte 4096)" when an element ID is named. Writes at most
// capacity bytes including the terminating zero (cut short when it does not fit) and returns
// text. Empty for kOk.
char* StatusCause(const ParseStatus& status, char* text, std::size_t capacity);
