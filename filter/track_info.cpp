// The track information records built from the Segment's track entries, and their release.
#include "filter/track_info.h"

#include <cstdlib>
#include <cstring>

#include "matroska/segment.h"
#include "matroska/segment_info.h"
#include "matroska/tracks.h"

namespace {

// Copies a text into a fixed field: at most size - 1 characters, always terminated.
void CopyText(char* field, std::size_t size, const ValueBuffer* text) {
  std::memset(field, 0, size);
  if (!text || !text->data()) return;
  const char* source = text->c_str();
  std::size_t n = 0;
  // The terminator is a zero left by the memset: n + 1 < size stops a 128-byte field after 127
  // characters.
  while (n + 1 < size && n < text->length() && source[n] != '\0') {
    field[n] = source[n];
    ++n;
  }
}

}  // namespace

HRESULT BuildTrackInfoList(const CSegment* segment, MkvTrackInfo** head) {
  if (!segment || !head) return E_POINTER;

  MkvTrackInfo* first = nullptr;
  MkvTrackInfo* last = nullptr;
  for (const CTracks* tracks : segment->m_tracksList) {
    for (const CTrackEntry* entry : tracks->m_entries) {
      if (!HasSupportedEncodings(entry)) continue;

      auto* record = static_cast<MkvTrackInfo*>(std::calloc(1, sizeof(MkvTrackInfo)));
      if (!record) {
        // The failed record was never linked, so this frees just the earlier ones; first may still
        // be null.
        FreeTrackInfoList(first);
        return E_OUTOFMEMORY;
      }
      // Linked before the sub-record is made, so that a failure below frees it with the rest.
      if (last) {
        last->pNext = record;
      } else {
        first = record;
      }
      last = record;

      record->dwSelected = entry->m_bSelected ? 1 : 0;
      record->ullTrackNumber = entry->m_trackNumber;
      record->ullTrackType = entry->m_trackType;
      CopyText(record->szCodecId, sizeof(record->szCodecId), entry->m_pCodecId.get());
      CopyText(record->szLanguage, sizeof(record->szLanguage), &entry->m_language);

      // Video and audio records always carry their sub-record; without a Video or Audio
      // element it holds what an empty one would give.
      if (entry->m_trackType == TRACK_TYPE_VIDEO) {
        auto* video = static_cast<MkvVideoTrackInfo*>(std::calloc(1, sizeof(MkvVideoTrackInfo)));
        if (!video) {
          FreeTrackInfoList(first);
          return E_OUTOFMEMORY;
        }
        const CVideo* settings = entry->m_pVideo;
        const double frameRate = settings ? settings->m_frameRate : 0.0;
        if (settings) {
          video->ullPixelWidth = settings->m_pixelWidth;
          video->ullPixelHeight = settings->m_pixelHeight;
          video->ullDisplayWidth = settings->m_displayWidth;
          video->ullDisplayHeight = settings->m_displayHeight;
        }
        // A positive frame rate takes precedence: 25.0 gives 400000 units of 100 ns. Otherwise the
        // default duration in nanoseconds is converted, so 40000000 also gives 400000.
        video->llFrameDuration = frameRate > 0.0
                                     ? TruncateToInt64(10000000.0 / frameRate)
                                     : static_cast<std::int64_t>(entry->m_defaultDuration) / 100;
        record->pTypeInfo = video;
        record->dwTypeInfoSize = sizeof(MkvVideoTrackInfo);
      } else if (entry->m_trackType == TRACK_TYPE_AUDIO) {
        auto* audio = static_cast<MkvAudioTrackInfo*>(std::calloc(1, sizeof(MkvAudioTrackInfo)));
        if (!audio) {
          FreeTrackInfoList(first);
          return E_OUTOFMEMORY;
        }
        // Declared beside settings because settings may point to it until the fields are copied.
        const CAudio defaults;
        const CAudio* settings = entry->m_pAudio ? entry->m_pAudio : &defaults;
        audio->dSamplingFrequency = settings->m_samplingFrequency;
        audio->ullChannels = settings->m_channels;
        record->pTypeInfo = audio;
        record->dwTypeInfoSize = sizeof(MkvAudioTrackInfo);
      }
    }
  }
  if (first) *head = first;
  return S_OK;
}

void FreeTrackInfoList(MkvTrackInfo* head) {
  while (head) {
    // Read before the record is freed, as the link lives inside it.
    MkvTrackInfo* next = head->pNext;
    std::free(head->pTypeInfo);
    std::free(head);
    head = next;
  }
}
