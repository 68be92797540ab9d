/*
 * Marks the reporting track, then raises the end flag and clears the marks unless a selected video
 * or audio track is still unmarked.
 */
#include "engine/stop_tracker.h"

HRESULT MarkTrackReachedStop(const CSegment* segment, CTrackEntry* track, BOOL* endRequested) {
  if (!segment || !track || !endRequested) return E_POINTER;
  if (*endRequested) return S_OK;

  for (const CTracks* tracks : segment->m_tracksList) {
    for (CTrackEntry* entry : tracks->m_entries) {
      if (entry == track && entry->m_bSelected) entry->m_bStopReached = TRUE;
    }
  }
  // Marks add up across calls until this pass finds none missing; with only subtitle tracks
  // selected, the first report already sets the flag.
  for (const CTracks* tracks : segment->m_tracksList) {
    for (const CTrackEntry* entry : tracks->m_entries) {
      const bool holdsEnd = entry->m_trackType == TRACK_TYPE_VIDEO ||
                            entry->m_trackType == TRACK_TYPE_AUDIO;
      if (entry->m_bSelected && holdsEnd && !entry->m_bStopReached) return S_OK;
    }
  }
  *endRequested = TRUE;
  for (const CTracks* tracks : segment->m_tracksList) {
    for (CTrackEntry* entry : tracks->m_entries) {
      if (entry->m_bSelected) entry->m_bStopReached = FALSE;
    }
  }
  return S_OK;
}
