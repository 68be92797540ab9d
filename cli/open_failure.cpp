// Diagnoses a file that did not open: what the file system says of the path, the engine's own
// status for a file it refused, and the engine's view of the tracks of a file it read.
#include "cli/open_failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/engine_session.h"
#include "ebml/status.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "mediatype/builders.h"

std::string DescribeOpenFailure(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) {
    return StatusText(errno == EACCES ? StatusCode::kPermissionDenied : StatusCode::kNoSuchFile);
  }
  if (S_ISDIR(st.st_mode)) return StatusText(StatusCode::kIsDirectory);
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)) {
    return StatusText(StatusCode::kNotSeekable);
  }
  if (::access(path, R_OK) != 0) return errno == EACCES ? StatusText(StatusCode::kPermissionDenied) : "";

  CEngineSession session;
  if (FAILED(session.Open(path))) {
    char cause[160];
    return StatusCause(session.OpenStatus(), cause, sizeof cause);
  }
  // The head reads: whether any track is one the splitter makes a pin for.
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
  return std::string(StatusText(StatusCode::kNoPlayableTrack)) + " (tracks: " +
         (codecs.empty() ? std::string("none") : codecs) + ")";
}
