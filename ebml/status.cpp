/*
 * Turns a recorded ParseStatus into a result code and words for the caller. Both come from one
 * constant table indexed by the numeric value of the code, so row order matters and is checked at
 * compile time. ToHResult and StatusText look up their row through RowOf, and StatusCause builds
 * on StatusText. Nothing here allocates or keeps state; StatusCause writes into the caller's
 * buffer.
 */
#include "ebml/status.h"

#include <cinttypes>
#include <cstdio>

namespace {

struct CauseRow {
  StatusCode code;
  HRESULT result;
  const char* text;
};

// One row per code, in the order of the enum (checked below).
constexpr CauseRow kCauses[] = {
    {StatusCode::kOk, S_OK, ""},
    {StatusCode::kNoSource, E_POINTER, "no byte source"},
    {StatusCode::kNoSuchFile, E_FAIL, "no such file"},
    {StatusCode::kIsDirectory, E_FAIL, "is a directory"},
    {StatusCode::kPermissionDenied, E_FAIL, "permission denied"},
    {StatusCode::kNotSeekable, E_FAIL, "not a seekable file (a pipe, FIFO or device)"},
    {StatusCode::kLengthFailed, E_FAIL, "the length of the file cannot be had"},
    {StatusCode::kEmptyFile, E_FAIL, "the file is empty"},
    {StatusCode::kReadFailed, E_FAIL, "a read of the file failed"},
    {StatusCode::kOutOfMemory, E_OUTOFMEMORY, "out of memory"},
    {StatusCode::kNotEbml, E_FAIL, "not a Matroska or WebM file (no EBML header)"},
    {StatusCode::kBadHeader, E_FAIL, "a damaged element header"},
    {StatusCode::kUnexpectedTopLevel, E_FAIL, "an element that does not belong at the top level"},
    {StatusCode::kBadEbmlHeader, E_FAIL, "a damaged EBML header or one naming no Matroska/WebM DocType"},
    {StatusCode::kNewerEbml, E_FAIL, "written for a newer EBML reader (its EBMLReadVersion is above 1)"},
    {StatusCode::kHeadTruncated, E_FAIL, "the file ends inside its header (Info/Tracks missing)"},
    {StatusCode::kFirstClusterTruncated, E_FAIL, "the file ends inside its first Cluster"},
    {StatusCode::kElementPastEnd, E_FAIL, "an element claims more bytes than the file holds"},
    {StatusCode::kElementTooLarge, E_UNEXPECTED, "an element is larger than the splitter reads at once"},
    {StatusCode::kNoCluster, E_FAIL, "the file ends before its first Cluster"},
    {StatusCode::kHeadIncomplete, E_FAIL, "the Segment lacks Info, Tracks or a Cluster"},
    {StatusCode::kBadSegment, E_FAIL, "the Segment's head is damaged"},
    {StatusCode::kBadCluster, E_FAIL, "a damaged Cluster"},
    {StatusCode::kBadBlock, E_FAIL, "a damaged block"},
    {StatusCode::kNoPlayableTrack, E_FAIL, "no track this splitter can play"},
    {StatusCode::kBadArgument, E_POINTER, "a missing or invalid argument"},
    {StatusCode::kNotFound, E_FAIL, "no seek point found"},
};

// Row i must hold the code whose value is i, and kNotFound, taken as the last enumerator, fixes
// the row count. A code inserted before it without a row shifts the later values and stops the
// build.
constexpr bool RowsInEnumOrder() {
  for (std::size_t i = 0; i < sizeof kCauses / sizeof kCauses[0]; ++i) {
    if (static_cast<std::size_t>(kCauses[i].code) != i) return false;
  }
  return static_cast<std::size_t>(StatusCode::kNotFound) + 1 == sizeof kCauses / sizeof kCauses[0];
}
static_assert(RowsInEnumOrder(), "one row per status code, in the enum's order");

const CauseRow& RowOf(StatusCode code) {
  const auto index = static_cast<std::size_t>(code);
  // A value past the table gets the row of kOk, thus S_OK and an empty text.
  return index < sizeof kCauses / sizeof kCauses[0] ? kCauses[index] : kCauses[0];
}

}  // namespace

HRESULT ToHResult(const ParseStatus& status) {
  if (status.Ok()) return S_OK;
  // The default ioResult, S_OK, is no failure, so the table answers unless the source's own
  // failure code was recorded.
  if (FAILED(status.ioResult)) return status.ioResult;
  return RowOf(status.code).result;
}

const char* StatusText(StatusCode code) { return RowOf(code).text; }

char* StatusCause(const ParseStatus& status, char* text, std::size_t capacity) {
  if (capacity == 0) return text;
  text[0] = '\0';
  if (status.Ok()) return text;
  const int written = std::snprintf(text, capacity, "%s", StatusText(status.code));
  // snprintf returns the full length it wanted, without the zero. "a damaged block" has 15
  // characters: with capacity 15 it is cut to 14 and the element part is skipped; with capacity 16
  // it fits, and the second call has one byte left, enough for the zero alone.
  if (written < 0 || static_cast<std::size_t>(written) >= capacity || status.id == 0) return text;
  std::snprintf(text + written, capacity - static_cast<std::size_t>(written),
                " (element 0x%" PRIX32 " at byte %" PRIu64 ")", static_cast<std::uint32_t>(status.id),
                status.position);
  return text;
}
