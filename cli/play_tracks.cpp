#include "cli/play_tracks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "filter/mkv_interfaces.h"
#include "filter/track_info.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"

namespace {

bool ParseTrackNumber(const char* text, LONG* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || value < 1 || value > 0x7FFFFFFF) return false;
  *out = static_cast<LONG>(value);
  return true;
}

// The pin names of the switched kinds, as the splitter names its pins.
bool Switched(const std::u16string& name, const TrackChoice& choice) {
  return (name == u"Video" && choice.video != -2) || (name == u"Audio" && choice.audio != -2) ||
         (name == u"Subtitle" && choice.subtitle != -2);
}

// Connects the pin to its peer again, so that the connection is agreed on the types it offers now.
HRESULT Reconnect(CFilterGraph* graph, IPin* pin) {
  IPin* peer = nullptr;
  if (FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) return S_OK;  // it was not connected
  HRESULT hr = graph->Disconnect(pin);
  if (SUCCEEDED(hr)) hr = graph->Disconnect(peer);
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
  if (*i + 1 >= argc || !ParseTrackNumber(argv[*i + 1], target)) return -1;
  ++*i;
  return 1;
}

LONG ChosenTrack(const TrackChoice& choice, const std::u16string& pinName) {
  if (pinName == u"Video" && choice.video != -2) return choice.playingVideo;
  if (pinName == u"Audio" && choice.audio != -2) return choice.playingAudio;
  if (pinName == u"Subtitle" && choice.subtitle != -2) return choice.playingSubtitle;
  return 0;
}

HRESULT ApplyTrackChoice(CPlaybackGraph* playback, TrackChoice* choice) {
  if (playback == nullptr || choice == nullptr) return E_POINTER;
  if (!choice->Any()) return S_OK;
  IMkvSplitterSpecialFeature* features = nullptr;
  HRESULT hr = playback->Filter()->QueryInterface(IID_IMkvSplitterSpecialFeature, reinterpret_cast<void**>(&features));
  if (FAILED(hr) || features == nullptr) return E_NOINTERFACE;
  SwitchRequest request{0, 1, choice->video, choice->audio, choice->subtitle};
  hr = features->SetFeature(kSetFeatureSwitchTracks, &request);
  // What each kind plays now: the selected records of the track information (the filter's list,
  // valid until its next query).
  MkvTrackInfo* info = nullptr;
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
  for (const PlaybackPin& pin : playback->Pins()) {
    if (!Switched(pin.name, *choice)) continue;
    hr = Reconnect(playback->Graph(), pin.pin);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
