// Diagnoses a file that did not open, from the file itself: the system's answer to opening it,
// its first bytes, a walk over the top of its Segment, and the engine's view of its tracks.
#include "cli/open_failure.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "cli/engine_session.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "mediatype/builders.h"

namespace {

constexpr std::uint32_t kEbmlId = 0x1A45DFA3;
constexpr std::uint32_t kSegmentId = 0x18538067;
constexpr std::uint32_t kInfoId = 0x1549A966;
constexpr std::uint32_t kTracksId = 0x1654AE6B;
constexpr std::uint32_t kClusterId = 0x1F43B675;

// A variable-length integer at pos: its value with the length marker kept (keepMarker: an
// element ID) or removed (a size; all ones: unknown, returned as UINT64_MAX). False when the file
// ends inside it or its first byte is 0.
bool ReadVint(std::FILE* file, bool keepMarker, std::uint64_t* value) {
  const int first = std::fgetc(file);
  if (first == EOF || first == 0) return false;
  int length = 1;
  while ((first & (0x80 >> (length - 1))) == 0) ++length;
  std::uint64_t v = keepMarker ? static_cast<std::uint64_t>(first) : static_cast<std::uint64_t>(first & (0xFF >> length));
  bool allOnes = v == static_cast<std::uint64_t>(0xFF >> length);
  for (int i = 1; i < length; ++i) {
    const int byte = std::fgetc(file);
    if (byte == EOF) return false;
    allOnes = allOnes && byte == 0xFF;
    v = (v << 8) | static_cast<std::uint64_t>(byte);
  }
  *value = !keepMarker && allOnes ? UINT64_MAX : v;
  return true;
}

// After the EBML header, the Segment's children up to the first Cluster: whether the file ends
// before both Info and Tracks have been seen whole. An element header that is damaged rather
// than cut off, a Cluster or an element of unknown size first, is another fault: false.
bool EndsInsideHeader(std::FILE* file, long long fileSize) {
  std::uint64_t id = 0, size = 0;
  const auto readHeader = [&] { return ReadVint(file, true, &id) && ReadVint(file, false, &size); };
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  if (!readHeader()) return std::feof(file) != 0;
  if (id != kEbmlId || size == UINT64_MAX) return false;
  long long pos = std::ftell(file) + static_cast<long long>(size);
  if (pos >= fileSize) return true;
  if (std::fseek(file, pos, SEEK_SET) != 0) return false;
  if (!readHeader()) return std::feof(file) != 0;
  if (id != kSegmentId) return false;
  bool info = false, tracks = false;
  while (!(info && tracks)) {
    if (!readHeader()) return std::feof(file) != 0;
    if (id == kClusterId || size == UINT64_MAX) return false;
    pos = std::ftell(file);
    // An element that runs past the end of the file.
    if (size > static_cast<std::uint64_t>(fileSize - pos)) return true;
    info = info || id == kInfoId;
    tracks = tracks || id == kTracksId;
    if (std::fseek(file, pos + static_cast<long long>(size), SEEK_SET) != 0) return false;
  }
  return false;
}

}  // namespace

std::string DescribeOpenFailure(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) {
    if (errno == EACCES) return "permission denied";
    return "no such file";
  }
  if (S_ISDIR(st.st_mode)) return "is a directory";
  // A pipe, socket or device: opening a pipe would wait for its writer.
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return errno == EACCES ? "permission denied" : "";
  unsigned char head[4] = {};
  const bool ebml = std::fread(head, 1, 4, file) == 4 && head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF &&
                    head[3] == 0xA3;
  const bool truncated = ebml && EndsInsideHeader(file, static_cast<long long>(st.st_size));
  std::fclose(file);
  if (!ebml) return "not a Matroska or WebM file (no EBML header)";
  if (truncated) return "the file ends inside its header (Info/Tracks missing)";

  // The header reads: whether any track is one the splitter makes a pin for.
  CEngineSession session;
  if (FAILED(session.Open(path))) return "";
  std::string codecs;
  bool playable = false;
  for (const CTracks* list : session.Engine()->m_pSegment->m_tracksList) {
    for (const CTrackEntry* track : list->m_entries) {
      const ValueBuffer* id = track->CodecId();
      if (!codecs.empty()) codecs += ", ";
      codecs += id != nullptr && id->data() != nullptr ? id->c_str() : "?";
      playable = playable || (HasSupportedEncodings(track) && CheckTrackMediaTypes(track) == S_OK);
    }
  }
  if (playable) return "";
  return "no track this splitter can play (tracks: " + (codecs.empty() ? std::string("none") : codecs) + ")";
}
