// The filter's bookkeeping of tracks that have passed the stop time.
//
// The engine reports every track whose sample lies past the stop time (IMkvStreamHost::
// TrackReachedStop); the filter answers with MarkTrackReachedStop, which ends the reading once
// every selected video and audio track has got there. Subtitle tracks never hold the end back.
// Called on the pull reader's thread; the flags it writes belong to that thread while it runs.
#pragma once

#include "matroska/segment.h"
#include "platform/com/types.h"

// endRequested is the pull reader's end flag. Already set: nothing changes. Otherwise the track,
// when it is one of the Segment's track entries and selected, gets m_bStopReached; once every
// selected video and audio track has it, *endRequested is set and m_bStopReached is cleared on
// all selected tracks for the next run.
//   S_OK; E_POINTER for a null segment, track or endRequested.
HRESULT MarkTrackReachedStop(const CSegment* segment, CTrackEntry* track, BOOL* endRequested);
