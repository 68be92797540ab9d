/*
 * Lets the user replace the splitter's default tracks by number. ParseTrackOption fills a
 * TrackChoice, CheckTrackChoice compares it with the file's track list, and ApplyTrackChoice makes
 * the switch, notes what plays and reconnects the pins concerned. ChosenTrack reads those notes,
 * so its answers mean something only after ApplyTrackChoice. The value -2 marks a kind nobody
 * asked for throughout.
 */
#include "cli/play_tracks.h"

#include "cli/args.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "filter/mkv_interfaces.h"
#include "filter/track_info.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"

namespace {


// The pin names of the switched kinds, as the splitter names its pins.
bool Switched(const std::u16string& name, const TrackChoice& choice) {
  return (name == u"Video" && choice.video != -2) || (name == u"Audio" && choice.audio != -2) ||
         (name == u"Subtitle" && choice.subtitle != -2);
}

// Connects the pin to its peer again, so that the connection is agreed on the types it offers now.
HRESULT Reconnect(CFilterGraph* graph, IPin* pin) {
  // ConnectedTo hands back a counted reference, which keeps the peer alive while both ends are
  // disconnected; it is released on success and failure alike. A pin without a peer counts as
  // success, so the caller's loop goes on to the next pin.
  IPin* peer = nullptr;
  if (FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) return S_OK;  // it was not connected
  HRESULT hr = graph->Disconnect(pin);
  if (SUCCEEDED(hr)) hr = graph->Disconnect(peer);
  // No media type is given, which leaves the two pins to agree on one afresh.
  if (SUCCEEDED(hr)) hr = graph->ConnectDirect(pin, peer, nullptr);
  peer->Release();
  return hr;
}

}  // namespace

int ParseTrackOption(int argc, char** argv, int* i, TrackChoice* choice) {
  const char* arg = argv[*i];
  LONG* target = !std::strcmp(arg, "--video")      ? &choice->video
                 : !std::strcmp(arg, "--audio")    ? &choice->audio
                 : !std::strcmp(arg, "--subtitle") ? &choice->subtitle
                                                   : nullptr;
  if (target == nullptr) return 0;
  const char* value = OptionValue(argc, argv, i, "a TrackNumber from 1");
  if (value == nullptr) return -1;
  long long number = 0;
  // The upper limit is the largest LONG, so the cast below loses nothing, and the lower limit of 1
  // keeps user input from ever equalling the -2 marker.
  if (!ParseCountText(value, 1, 0x7FFFFFFF, &number)) {
    return UsageError("%s: '%s' is not a track number (a whole number from 1, as info lists them)", arg, value);
  }
  *target = static_cast<LONG>(number);
  return 1;
}

LONG ChosenTrack(const TrackChoice& choice, const std::u16string& pinName) {
  if (pinName == u"Video" && choice.video != -2) return choice.playingVideo;
  if (pinName == u"Audio" && choice.audio != -2) return choice.playingAudio;
  if (pinName == u"Subtitle" && choice.subtitle != -2) return choice.playingSubtitle;
  return 0;
}

HRESULT CheckTrackChoice(IBaseFilter* filter, const TrackChoice& choice) {
  if (filter == nullptr) return E_POINTER;
  if (!choice.Any()) return S_OK;
  IMkvSplitterSpecialFeature* features = nullptr;
  if (FAILED(filter->QueryInterface(IID_IMkvSplitterSpecialFeature, reinterpret_cast<void**>(&features))) ||
      features == nullptr) {
    return S_OK;  // the switch reports what it cannot do
  }
  MkvTrackInfo* info = nullptr;
  // Without a track list nothing can be checked, so every option passes. An empty list that was
  // delivered is different: then each number asked for is reported as unknown.
  const bool listed = SUCCEEDED(features->GetFeature(kGetFeatureTrackInfo, &info));
  HRESULT hr = S_OK;
  struct Asked {
    const char* option;
    LONG number;
    std::uint64_t type;
    const char* kind;
  };
  const Asked asked[] = {{"--video", choice.video, TRACK_TYPE_VIDEO, "video"},
                         {"--audio", choice.audio, TRACK_TYPE_AUDIO, "audio"},
                         {"--subtitle", choice.subtitle, TRACK_TYPE_SUBTITLE, "subtitle"}};
  for (const Asked& a : asked) {
    // Once one option has failed the others are skipped, so a single error is written.
    if (!listed || a.number == -2 || hr != S_OK) continue;
    const MkvTrackInfo* found = nullptr;
    std::string numbers;
    for (const MkvTrackInfo* record = info; record != nullptr; record = record->pNext) {
      // The number is looked up among tracks of every kind, while the line below collects the
      // numbers of the asked kind. With video 1 and audio 2, "--video 2" can thus say that track 2
      // is an audio track and that the video tracks are 1.
      if (record->ullTrackNumber == static_cast<ULONGLONG>(a.number)) found = record;
      if (record->ullTrackType == a.type) numbers += (numbers.empty() ? "" : ", ") + std::to_string(record->ullTrackNumber);
    }
    const std::string known = numbers.empty() ? std::string("the file has no ") + a.kind + " track"
                                              : std::string("its ") + a.kind + " tracks: " + numbers;
    if (found == nullptr) {
      UsageError("%s: the file has no track %ld (%s)", a.option, static_cast<long>(a.number), known.c_str());
      hr = S_FALSE;
    } else if (found->ullTrackType != a.type) {
      const char* kind = found->ullTrackType == TRACK_TYPE_VIDEO      ? "a video"
                         : found->ullTrackType == TRACK_TYPE_AUDIO    ? "an audio"
                         : found->ullTrackType == TRACK_TYPE_SUBTITLE ? "a subtitle"
                                                                      : "neither a video, audio nor subtitle";
      UsageError("%s: track %ld is %s track, not %s one (%s)", a.option, static_cast<long>(a.number), kind,
                 a.type == TRACK_TYPE_AUDIO ? "an audio" : a.kind == std::string("video") ? "a video" : "a subtitle",
                 known.c_str());
      hr = S_FALSE;
    }
  }
  features->Release();
  return hr;
}

HRESULT ApplyTrackChoice(CPlaybackGraph* playback, TrackChoice* choice) {
  if (playback == nullptr || choice == nullptr) return E_POINTER;
  if (!choice->Any()) return S_OK;
  IMkvSplitterSpecialFeature* features = nullptr;
  HRESULT hr = playback->Filter()->QueryInterface(IID_IMkvSplitterSpecialFeature, reinterpret_cast<void**>(&features));
  if (FAILED(hr) || features == nullptr) return E_NOINTERFACE;
  // Kinds not asked for are passed on as -2 along with the others.
  SwitchRequest request{0, 1, choice->video, choice->audio, choice->subtitle};
  hr = features->SetFeature(kSetFeatureSwitchTracks, &request);
  // What each kind plays now: the selected records of the track information (the filter's list,
  // valid until its next query).
  MkvTrackInfo* info = nullptr;
  // The result of this query is not put into hr: if the list cannot be read, the switch still
  // counts as made and the playing numbers keep their earlier values.
  if (SUCCEEDED(hr) && SUCCEEDED(features->GetFeature(kGetFeatureTrackInfo, &info))) {
    for (const MkvTrackInfo* record = info; record != nullptr; record = record->pNext) {
      if (!record->dwSelected) continue;
      const LONG number = static_cast<LONG>(record->ullTrackNumber);
      if (record->ullTrackType == TRACK_TYPE_VIDEO) choice->playingVideo = number;
      if (record->ullTrackType == TRACK_TYPE_AUDIO) choice->playingAudio = number;
      if (record->ullTrackType == TRACK_TYPE_SUBTITLE) choice->playingSubtitle = number;
    }
  }
  features->Release();
  if (FAILED(hr)) return hr;
  // Reached only after a successful switch, since a reconnection before it would agree on the
  // types of the old track. The first pin that fails ends the loop, and the pins after it are not
  // reconnected.
  for (const PlaybackPin& pin : playback->Pins()) {
    if (!Switched(pin.name, *choice)) continue;
    hr = Reconnect(playback->Graph(), pin.pin);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
