// The subtitle events on screen at a seek point: every block of a subtitle track that starts at
// or before the seek time and is still shown at it (its start plus its BlockDuration, else the
// track's DefaultDuration, reaches past it), found in the clusters before the position the seek
// resumes reading at (blocks from that position on are delivered by the stream anyway). Events
// that overlap (a long sign and a line of dialogue below it) are all on screen, so all are found.
//
// Where the search starts: when the file indexes the track (mkvmerge indexes subtitle tracks, with
// their durations), the earliest of its cue points at or before the seek time whose CueDuration
// shows the event still on screen, else its latest cue point at or before the seek time; else a bounded
// backward look: the earliest Cluster that starts within kLingerLookBack bytes before the resume
// position and whose cluster chain reaches that position. Every read goes through the byte
// source (bounded: a cluster larger than kLingerClusterLimit ends the search, and so does a search
// start farther than kLingerScanLimit back); laced blocks are not considered. Runs on the application thread with the reading paused (the seek sequence).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/strmif.h"  // REFERENCE_TIME
#include "platform/com/types.h"

class CByteSource;
class CSegment;
class CTrackEntry;

inline constexpr std::uint64_t kLingerLookBack = 4u << 20;       // 4 MiB
inline constexpr std::uint64_t kLingerClusterLimit = 16u << 20;  // 16 MiB
// At most this much is read between the search's start and the resume position; a cue point
// farther back than that gives way to the look back.
inline constexpr std::uint64_t kLingerScanLimit = 16u << 20;  // 16 MiB

struct LingeringSubtitle {
  std::vector<BYTE> payload;  // the block's frame, as stored (without the header-stripping prefix)
  REFERENCE_TIME start = 0;   // reference time from the first Cluster
  REFERENCE_TIME duration = 0;
};

// S_OK with *events filled (in order of their start, file order for equal starts) when an event is
// found; S_FALSE when there is none; E_POINTER. At most kMaxLingeringEvents are kept (the latest).
inline constexpr std::size_t kMaxLingeringEvents = 64;
HRESULT FindLingeringSubtitles(CByteSource* source, const CSegment* segment, const CTrackEntry* track,
                               REFERENCE_TIME seekTime, std::int64_t resumePosition,
                               std::vector<LingeringSubtitle>* events);
