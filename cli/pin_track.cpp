/*
 * Works out which Matroska track feeds a connected output pin, going from the pin's name to a
 * track number. The name's prefix gives the kind of track; the splitter's own list of selected
 * tracks is consulted first, and the segment's entries are compared by media type when that list
 * does not settle it. SelectedTracks produces the map that ResolveTrack takes, so one reading of
 * the list can serve several pins. Throughout, 0 stands for unknown, and an ambiguous result is
 * given as unknown instead of a guess.
 */
#include "cli/pin_track.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "filter/mkv_interfaces.h"
#include "matroska/tracks.h"
#include "mediatype/builders.h"

namespace {

// The kind named by the start of a pin's or a track list entry's name (ASCII prefixes).
template <class Char>
std::uint64_t TrackTypeOfName(std::basic_string_view<Char> name) {
  // Compares character by character with a cast, so one body serves both char16_t pin names and
  // char list names. The match is case-sensitive and ignores what follows: "Audio 2" is audio,
  // "audio" is nothing.
  const auto startsWith = [&](const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (name[i] != static_cast<Char>(prefix[i])) return false;
    }
    return true;
  };
  if (startsWith("Video")) return TRACK_TYPE_VIDEO;
  if (startsWith("Audio")) return TRACK_TYPE_AUDIO;
  if (startsWith("Subtitle")) return TRACK_TYPE_SUBTITLE;
  return 0;
}

// Compares the three GUIDs and the format block byte for byte; other fields, such as the sample
// size, do not count. The lengths are known to be equal before memcmp runs, and two empty blocks
// match whatever their pointers are.
bool SameType(const CMediaTypeData& offered, const AM_MEDIA_TYPE& connected) {
  const AM_MEDIA_TYPE mt = offered.AsAmMediaType();
  if (mt.majortype != connected.majortype || mt.subtype != connected.subtype ||
      mt.formattype != connected.formattype || mt.cbFormat != connected.cbFormat) {
    return false;
  }
  return mt.cbFormat == 0 || (mt.pbFormat != nullptr && connected.pbFormat != nullptr &&
                              std::memcmp(mt.pbFormat, connected.pbFormat, mt.cbFormat) == 0);
}

}  // namespace

std::uint64_t PinTrackType(const std::u16string& name) { return TrackTypeOfName(std::u16string_view(name)); }

std::map<std::uint64_t, std::uint64_t> SelectedTracks(IBaseFilter* filter) {
  std::map<std::uint64_t, std::uint64_t> selected;
  IMkvSplitterSpecialFeature* features = nullptr;
  // No filter, or one without this interface, gives an empty map, which sends ResolveTrack on to
  // the segment.
  if (filter == nullptr ||
      FAILED(filter->QueryInterface(IID_IMkvSplitterSpecialFeature, reinterpret_cast<void**>(&features)))) {
    return selected;
  }
  TrackListProgram* program = nullptr;
  if (SUCCEEDED(features->GetFeature(kGetFeatureTrackList, &program)) && program != nullptr) {
    std::map<std::uint64_t, int> count;
    for (const TrackListEntry* entry = program->pFirstEntry; entry != nullptr; entry = entry->pNext) {
      if (!entry->dwSelected || entry->pszName == nullptr) continue;
      const std::uint64_t kind = TrackTypeOfName(std::string_view(entry->pszName));
      if (kind == 0) continue;
      // A second selected track of the kind overwrites the first, and count records it: with audio
      // tracks 2 and 3 selected, the entry holds 3 and the count is 2, so the loop below removes
      // it.
      selected[kind] = entry->dwTrackNumber;
      ++count[kind];
    }
    // A kind with more than one selected track cannot name a pin's track.
    for (const auto& [kind, n] : count) {
      if (n > 1) selected.erase(kind);
    }
  }
  features->Release();
  return selected;
}

std::uint64_t ResolveTrack(const std::map<std::uint64_t, std::uint64_t>& selected, const CSegment* segment,
                           const std::u16string& pinName, const AM_MEDIA_TYPE& connected) {
  const std::uint64_t kind = PinTrackType(pinName);
  if (kind == 0) return 0;
  // The splitter's selection is taken as the answer without comparing its media type with the
  // connected one.
  if (const auto it = selected.find(kind); it != selected.end()) return it->second;
  if (segment == nullptr) return 0;
  std::vector<const CTrackEntry*> candidates;
  for (const CTracks* tracks : segment->m_tracksList) {
    for (const CTrackEntry* track : tracks->m_entries) {
      // The same test by which DescribeOpenFailure calls a track playable, so tracks that fail it
      // cannot make the choice ambiguous.
      if (track->m_trackType == kind && HasSupportedEncodings(track) && CheckTrackMediaTypes(track) == S_OK) {
        candidates.push_back(track);
      }
    }
  }
  // A lone candidate needs no type comparison, so it is found even if its types cannot be built.
  if (candidates.size() == 1) return candidates[0]->m_trackNumber;
  std::uint64_t match = 0;
  int matches = 0;
  for (const CTrackEntry* track : candidates) {
    TrackSettings settings;
    CTrackMediaTypes types;
    BuildContext context;
    context.quiet = true;
    // A track whose types cannot be built drops out of the comparison; the others are still tried.
    if (FAILED(GetTrackSettings(track, &settings)) || FAILED(BuildTrackTypes(settings, context, &types))) continue;
    for (int t = 0; t < types.count; ++t) {
      if (SameType(types.types[t], connected)) {
        match = track->m_trackNumber;
        ++matches;
        // Counts a track once even if several of its types match, since matches counts tracks.
        break;
      }
    }
  }
  // Two audio tracks with identical formats both match, so matches is 2 and the result is 0; no
  // candidates or no match gives 0 as well.
  return matches == 1 ? match : 0;
}
