// The track preferences read from the user's settings key and the default track choice.
#include "filter/preferences.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "filter/languages.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "mediatype/builders.h"
#include "platform/comrt/comrt.h"
#include "platform/os/text.h"

namespace {

// Keeps the user's track preferences in the registry and applies them to a parsed segment.
// ReadTrackPreferences fills the structure and WriteTrackPreferences stores it in a form the
// reader takes back. ChooseDefaultTracks then marks at most one video, one audio and one subtitle
// track through m_bSelected, the flag CreateOutputPins builds its pins from. The audio choice
// comes before the subtitle choice, since some subtitle rules compare languages with the chosen
// audio track. Languages are compared by rank, their position in the user's list, and kNoRank
// sorts behind every listed one.
constexpr int kNoRank = INT_MAX;

// Folds a missing buffer, an empty one and one that starts with a zero byte into nullptr, so the
// callers have one case for "no value".
const char* Text(const ValueBuffer* value) {
  return value != nullptr && !value->empty() && value->c_str()[0] != 0 ? value->c_str() : nullptr;
}

// Either the IETF tag or the older Language value may match. Text can give null for either, so
// SameLanguageCode has to accept a null argument.
bool HasLanguage(const CTrackEntry* track, const char* code) {
  return SameLanguageCode(code, Text(track->LanguageIetf())) || SameLanguageCode(code, Text(&track->Language()));
}

// A null track matches nothing, so the forced mode takes no subtitle when no audio track was
// chosen.
bool SameTrackLanguage(const CTrackEntry* a, const CTrackEntry* b) {
  if (a == nullptr || b == nullptr) return false;
  const char* ietf = Text(a->LanguageIetf());
  // A tag that fails to match is not final: the Language value of the first track is still tried
  // below.
  if (ietf != nullptr && HasLanguage(b, ietf)) return true;
  return HasLanguage(b, Text(&a->Language()));
}

// The position of the first listed language the track has.
int PreferenceRank(const CTrackEntry* track, const std::vector<std::string>& languages) {
  // With the list "ger,eng" an English track ranks 1 and a French one kNoRank. An empty list gives
  // every track kNoRank, which leaves the decision to the callers' later criteria.
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (HasLanguage(track, languages[i].c_str())) return static_cast<int>(i);
  }
  return kNoRank;
}

// A track the default choice may take: its encodings can be undone and its builder would give
// it media types, so that the choice never lands on a track that would get no pin.
bool IsSelectable(const CTrackEntry* track) {
  return HasSupportedEncodings(track) && SUCCEEDED(CheckTrackMediaTypes(track));
}

// Tests for a found position rather than its value, because a match at the very start is position
// 0.
bool IsAacTrack(const CTrackEntry* track) {
  return track->CodecId() != nullptr && track->CodecId()->Contains("A_AAC").has_value();
}

// Channels of an audio track (low 16 bits); the Audio element's default, 1, without one.
std::uint16_t ChannelCount(const CTrackEntry* track) {
  const CAudio* audio = track->Audio();
  return static_cast<std::uint16_t>(audio != nullptr ? audio->m_channels : 1);
}

// Picture area of a video track: the product of the low 32 bits of its sizes, taken as a signed
// 32-bit number. A track without a Video element has no picture and ranks as area 0, below every
// track that gives a size.
std::int32_t PictureArea(const CTrackEntry* track) {
  const CVideo* video = track->Video();
  if (video == nullptr) return 0;
  // Multiplied as unsigned because a signed overflow would be undefined; 1920 x 1080 gives
  // 2073600.
  const std::uint32_t product =
      static_cast<std::uint32_t>(video->m_pixelWidth) * static_cast<std::uint32_t>(video->m_pixelHeight);
  return static_cast<std::int32_t>(product);
}

// Keeps file order across all Tracks elements, which the choosers rely on to settle ties. The
// pointers stay the segment's own.
std::vector<CTrackEntry*> Candidates(CSegment* segment, std::uint64_t trackType) {
  std::vector<CTrackEntry*> list;
  for (CTracks* tracks : segment->m_tracksList) {
    for (CTrackEntry* entry : tracks->m_entries) {
      if (entry->TrackType() == trackType && IsSelectable(entry)) list.push_back(entry);
    }
  }
  return list;
}

// The registry text value (UTF-8), empty when absent.
std::string ReadText(HKEY key, const WCHAR* name, DWORD* type, DWORD* number) {
  WCHAR buffer[512];
  // Holds back one character for the terminator added below: at most 1022 bytes are read, so count
  // is at most 511, the last index of the buffer. A registry string may be stored without its
  // terminating zero.
  DWORD size = sizeof buffer - sizeof(WCHAR);
  *type = 0;
  if (RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(buffer), &size) != 0) return {};
  // A number goes out through its own parameter with an empty text, so the caller must look at the
  // type to tell it from an empty string.
  if (*type == REG_DWORD && size == sizeof(DWORD)) {
    std::memcpy(number, buffer, sizeof(DWORD));
    return {};
  }
  if (*type != REG_SZ) return {};
  const std::size_t count = size / sizeof(WCHAR);
  buffer[count] = 0;
  char text[1024];
  // The length includes the terminator, so an empty string gives 1. A text that needs more than
  // 1024 bytes in UTF-8 gives 0 and comes back empty.
  const int length = WideCharToMultiByte(CP_UTF8, 0, buffer, -1, text, sizeof text, nullptr, nullptr);
  return length > 0 ? std::string(text) : std::string();
}

}  // namespace

std::vector<std::string> ParseLanguageList(const char* text) {
  std::vector<std::string> list;
  if (text == nullptr) return list;
  std::string item;
  // The loop has no end condition because the terminating zero must first close the last item. "
  // eng, ,ger" gives "eng" and "ger": blanks around an item are trimmed and an item of blanks
  // alone is dropped.
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == 0) {
      std::size_t begin = 0;
      std::size_t end = item.size();
      while (begin < end && std::isspace(static_cast<unsigned char>(item[begin]))) ++begin;
      while (end > begin && std::isspace(static_cast<unsigned char>(item[end - 1]))) --end;
      if (end > begin) list.push_back(item.substr(begin, end - begin));
      item.clear();
      if (*p == 0) break;
    } else {
      item += *p;
    }
  }
  return list;
}

// Matches the whole word in any letter case. Without a match *mode is left untouched, so the
// caller's earlier value stands.
bool ParseSubtitleMode(const char* text, SubtitleMode* mode) {
  if (text == nullptr || mode == nullptr) return false;
  struct Name {
    const char* text;
    SubtitleMode mode;
  };
  // These words must stay the same as those of SubtitleModeName, which WriteTrackPreferences
  // stores, and in lower case, since only the input is lowered before comparing.
  const Name names[] = {{"off", SubtitleMode::Off},
                        {"forced", SubtitleMode::ForcedOnly},
                        {"default", SubtitleMode::Default},
                        {"always", SubtitleMode::Always}};
  for (const Name& name : names) {
    // Equal lengths also keep text[i] within the input in the loop below.
    if (std::strlen(text) != std::strlen(name.text)) continue;
    bool same = true;
    for (std::size_t i = 0; name.text[i] != 0; ++i) {
      same = same && std::tolower(static_cast<unsigned char>(text[i])) == name.text[i];
    }
    if (same) {
      *mode = name.mode;
      return true;
    }
  }
  return false;
}

// "unset" is no word the parser knows; WriteTrackPreferences removes the value for that mode
// instead of storing it.
const char* SubtitleModeName(SubtitleMode mode) {
  switch (mode) {
    case SubtitleMode::Off: return "off";
    case SubtitleMode::ForcedOnly: return "forced";
    case SubtitleMode::Default: return "default";
    case SubtitleMode::Always: return "always";
    default: return "unset";
  }
}

const char* ChoiceReasonName(ChoiceReason reason) {
  switch (reason) {
    case ChoiceReason::OnlyTrack: return "the only track";
    case ChoiceReason::Preference: return "preferred language";
    case ChoiceReason::DefaultFlag: return "Default flag";
    case ChoiceReason::Heuristic: return "codec and size";
    case ChoiceReason::AudioLanguage: return "language of the audio";
    case ChoiceReason::ForcedOnly: return "forced, language of the audio";
    case ChoiceReason::Off: return "subtitles off";
    default: return "none";
  }
}

void ReadTrackPreferences(TrackPreferences* preferences) {
  if (preferences == nullptr) return;
  HKEY key = nullptr;
  // Without the key the caller's values stay as they are.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, NV_WIDE("Software\\Norvane\\MKV Splitter"), 0, KEY_READ, &key) != 0) return;
  DWORD type = 0;
  DWORD number = 0;
  std::string text = ReadText(key, NV_WIDE("AudioLanguages"), &type, &number);
  // The type decides, not the text: a stored empty string clears the list, while a value of
  // another type leaves it alone.
  if (type == REG_SZ) preferences->audioLanguages = ParseLanguageList(text.c_str());
  text = ReadText(key, NV_WIDE("SubtitleLanguages"), &type, &number);
  if (type == REG_SZ) preferences->subtitleLanguages = ParseLanguageList(text.c_str());
  text = ReadText(key, NV_WIDE("SubtitleMode"), &type, &number);
  if (type == REG_SZ) {
    ParseSubtitleMode(text.c_str(), &preferences->subtitleMode);
  } else if (type == REG_DWORD && number >= 1 && number <= 4) {
    // The number is cast directly, so the enumerators' values 1 to 4 are part of the stored format
    // and must not be renumbered.
    preferences->subtitleMode = static_cast<SubtitleMode>(number);
  }
  RegCloseKey(key);
}

// ---- the default choice -------------------------------------------------------------------------

namespace {

// A group's track and why it was taken (no track: nothing is taken).
struct Pick {
  CTrackEntry* track = nullptr;
  ChoiceReason reason = ChoiceReason::None;
};

// Video: the largest picture.
Pick ChooseVideo(CSegment* segment) {
  const std::vector<CTrackEntry*> videos = Candidates(segment, TRACK_TYPE_VIDEO);
  CTrackEntry* video = nullptr;
  for (CTrackEntry* entry : videos) {
    // The first candidate is taken whatever its area, so a lone track without a size is still
    // chosen. The strict comparison keeps the earlier of equal pictures.
    if (video == nullptr || PictureArea(entry) > PictureArea(video)) video = entry;
  }
  return {video, videos.size() == 1 ? ChoiceReason::OnlyTrack : ChoiceReason::Heuristic};
}

// Audio: preference rank, Default flag, AAC, channels, file order.
Pick ChooseAudio(CSegment* segment, const std::vector<std::string>& languages) {
  const std::vector<CTrackEntry*> audios = Candidates(segment, TRACK_TYPE_AUDIO);
  CTrackEntry* audio = nullptr;
  for (CTrackEntry* entry : audios) {
    if (audio == nullptr) {
      audio = entry;
      continue;
    }
    // Each criterion decides only when the ones before it tie, hence the continue even where the
    // entry loses. With "ger" preferred, a German track without the Default flag beats an English
    // AAC track that has it.
    const int rank = PreferenceRank(entry, languages);
    const int chosenRank = PreferenceRank(audio, languages);
    if (rank != chosenRank) {
      if (rank < chosenRank) audio = entry;
      continue;
    }
    const bool flagged = entry->m_flagDefault != 0;
    const bool chosenFlagged = audio->m_flagDefault != 0;
    if (flagged != chosenFlagged) {
      if (flagged) audio = entry;
      continue;
    }
    const bool aac = IsAacTrack(entry);
    const bool chosenAac = IsAacTrack(audio);
    // AAC outranks channels: a stereo AAC track beats a six-channel track of another codec. A full
    // tie keeps the earlier track.
    if ((aac && !chosenAac) || (aac == chosenAac && ChannelCount(entry) > ChannelCount(audio))) audio = entry;
  }
  if (audio == nullptr) return {};
  // The Default flag decided only where a track of the same rank lacks it.
  bool flagDecided = false;
  for (CTrackEntry* entry : audios) {
    // Only rivals of the winner's own rank count, as the flag is never compared across ranks. An
    // unflagged winner sets this too, which is why the flag is tested again below.
    flagDecided = flagDecided ||
                  (entry->m_flagDefault == 0 && PreferenceRank(entry, languages) == PreferenceRank(audio, languages));
  }
  ChoiceReason reason = ChoiceReason::Heuristic;
  // A sole candidate is reported as such even when its language is a preferred one.
  if (audios.size() == 1) {
    reason = ChoiceReason::OnlyTrack;
  } else if (PreferenceRank(audio, languages) != kNoRank) {
    reason = ChoiceReason::Preference;
  } else if (flagDecided && audio->m_flagDefault != 0) {
    reason = ChoiceReason::DefaultFlag;
  }
  return {audio, reason};
}

// The eligible subtitle track of the best preference rank (the first of equal ones).
template <class Eligible>
CTrackEntry* BestRanked(const std::vector<CTrackEntry*>& subtitles, const std::vector<std::string>& languages,
                        Eligible&& eligible) {
  CTrackEntry* best = nullptr;
  int bestRank = kNoRank;
  for (CTrackEntry* entry : subtitles) {
    if (!eligible(entry)) continue;
    const int rank = PreferenceRank(entry, languages);
    // The null test lets in a first eligible track of rank kNoRank, which is not below the
    // starting bestRank. The strict comparison then keeps the first of equal ranks.
    if (best == nullptr || rank < bestRank) {
      best = entry;
      bestRank = rank;
    }
  }
  return best;
}

// The choice as it always was: the first track, replaced by each later one in the chosen audio's
// language.
Pick ChooseFirstOrAudioLanguage(const std::vector<CTrackEntry*>& subtitles, const CTrackEntry* audio) {
  Pick pick;
  for (CTrackEntry* entry : subtitles) {
    // The last match wins: for English audio and subtitles in German, English, English the third
    // is taken. Only the Language values are compared here, not the IETF tags.
    if (pick.track == nullptr) {
      pick = {entry, subtitles.size() == 1 ? ChoiceReason::OnlyTrack : ChoiceReason::Heuristic};
    } else if (audio != nullptr && !entry->Language().empty() && audio->Language().Equals(entry->Language().c_str())) {
      pick = {entry, ChoiceReason::AudioLanguage};
    }
  }
  // The loop never tests the first track's language. If that track stayed and shares the audio's
  // language, the reason is corrected here; a sole track keeps its own reason.
  if (pick.track != nullptr && pick.reason == ChoiceReason::Heuristic && audio != nullptr &&
      !pick.track->Language().empty() && audio->Language().Equals(pick.track->Language().c_str())) {
    pick.reason = ChoiceReason::AudioLanguage;
  }
  return pick;
}

// "always": a preferred language; then the Default flag, where some track lacks it; then the
// choice as it always was.
Pick ChooseAlways(const std::vector<CTrackEntry*>& subtitles, const std::vector<std::string>& languages,
                  const CTrackEntry* audio) {
  // The filter is needed because BestRanked alone would also return a track in no listed language.
  CTrackEntry* preferred = BestRanked(subtitles, languages,
                                      [&languages](CTrackEntry* e) { return PreferenceRank(e, languages) != kNoRank; });
  if (preferred != nullptr) return {preferred, ChoiceReason::Preference};
  bool anyUnflagged = false;
  for (CTrackEntry* e : subtitles) anyUnflagged = anyUnflagged || e->m_flagDefault == 0;
  // When every track carries the flag it tells none apart, so this step is passed over. Past the
  // return above all ranks are kNoRank, so the first flagged track is the one taken.
  if (anyUnflagged) {
    CTrackEntry* flagged = BestRanked(subtitles, languages, [](CTrackEntry* e) { return e->m_flagDefault != 0; });
    if (flagged != nullptr) return {flagged, ChoiceReason::DefaultFlag};
  }
  return ChooseFirstOrAudioLanguage(subtitles, audio);
}

// Subtitles in a mode other than "off" (see preferences.h).
Pick ChooseSubtitle(CSegment* segment, const std::vector<std::string>& languages, SubtitleMode mode,
                    const CTrackEntry* audio) {
  const std::vector<CTrackEntry*> subtitles = Candidates(segment, TRACK_TYPE_SUBTITLE);
  switch (mode) {
    case SubtitleMode::ForcedOnly:
      return {BestRanked(subtitles, languages,
                         [audio](CTrackEntry* e) { return e->m_flagForced != 0 && SameTrackLanguage(audio, e); }),
              ChoiceReason::ForcedOnly};
    case SubtitleMode::Default: {
      CTrackEntry* flagged = BestRanked(subtitles, languages, [](CTrackEntry* e) { return e->m_flagDefault != 0; });
      // No fallback in this mode: without a flagged track no subtitle is chosen.
      if (flagged == nullptr) return {};
      return {flagged,
              PreferenceRank(flagged, languages) != kNoRank ? ChoiceReason::Preference : ChoiceReason::DefaultFlag};
    }
    case SubtitleMode::Always: return ChooseAlways(subtitles, languages, audio);
    // Serves the unset mode, which arrives here only with an empty subtitle language list;
    // ChooseDefaultTracks turns it into "always" otherwise.
    default: return ChooseFirstOrAudioLanguage(subtitles, audio);
  }
}

}  // namespace

void ChooseDefaultTracks(CSegment* segment, const TrackPreferences& preferences, bool subtitlesEnabled,
                         DefaultChoice* choice) {
  DefaultChoice result;
  if (segment == nullptr) {
    if (choice != nullptr) *choice = result;
    return;
  }
  for (CTracks* tracks : segment->m_tracksList) {
    // Clears tracks of every type first, so a repeated call does not add to an earlier selection.
    for (CTrackEntry* entry : tracks->m_entries) entry->m_bSelected = FALSE;
  }
  // Groups are 0 for video, 1 for audio and 2 for subtitles. An empty pick leaves its group at the
  // defaults, whatever reason the pick carries.
  const auto take = [&result](int group, const Pick& pick) {
    if (pick.track == nullptr) return;
    pick.track->m_bSelected = TRUE;
    result.track[group] = pick.track->TrackNumber();
    result.reason[group] = pick.reason;
  };
  take(0, ChooseVideo(segment));
  const Pick audio = ChooseAudio(segment, preferences.audioLanguages);
  take(1, audio);

  SubtitleMode mode = preferences.subtitleMode;
  // A subtitle language list without a mode counts as "always". Only the local copy changes, not
  // the caller's preferences.
  if (mode == SubtitleMode::Unset && !preferences.subtitleLanguages.empty()) mode = SubtitleMode::Always;
  if (!subtitlesEnabled || mode == SubtitleMode::Off) {
    result.reason[2] = ChoiceReason::Off;
  } else {
    const Pick subtitle = ChooseSubtitle(segment, preferences.subtitleLanguages, mode, audio.track);
    take(2, subtitle);
    // A mode that found no track says so: "forced" and "default" take none on purpose.
    if (subtitle.track == nullptr && (mode == SubtitleMode::ForcedOnly || mode == SubtitleMode::Default)) {
      result.reason[2] = mode == SubtitleMode::ForcedOnly ? ChoiceReason::ForcedOnly : ChoiceReason::DefaultFlag;
    }
  }
  if (choice != nullptr) *choice = result;
}

namespace {

// One REG_SZ value from UTF-8 text; an empty text removes the value (unset).
LONG WriteText(HKEY key, const WCHAR* name, const std::string& text) {
  if (text.empty()) {
    const LONG status = RegDeleteValueW(key, name);
    // Removing a value that was not there counts as success, since the wanted state is reached.
    return status == ERROR_FILE_NOT_FOUND ? 0 : status;
  }
  WCHAR buffer[512];
  // The limit of 511 includes the terminator and matches the 1022 bytes ReadText accepts, so
  // whatever is written fits when read back.
  const int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, buffer, 511);
  if (count <= 0) return -1;  // not UTF-8 (or too long): a failed write
  // The size is in bytes with the terminator: "eng" has a count of 4 and is stored as 8 bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(buffer),
                        static_cast<DWORD>(count) * sizeof(WCHAR));
}

std::string JoinLanguages(const std::vector<std::string>& languages) {
  std::string text;
  // The inverse of ParseLanguageList. A comma inside an entry would split it in two on the next
  // read.
  for (const std::string& language : languages) text += (text.empty() ? "" : ",") + language;
  return text;
}

}  // namespace

HRESULT WriteTrackPreferences(const TrackPreferences& preferences) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, NV_WIDE("Software\\Norvane\\MKV Splitter"), 0, nullptr, 0, KEY_WRITE, nullptr,
                      &key, nullptr) != 0) {
    return E_FAIL;
  }
  // The first failure stops the later writes, but values already written stay, so a failed call
  // can leave a mix of old and new settings.
  LONG status = WriteText(key, NV_WIDE("AudioLanguages"), JoinLanguages(preferences.audioLanguages));
  if (status == 0) status = WriteText(key, NV_WIDE("SubtitleLanguages"), JoinLanguages(preferences.subtitleLanguages));
  if (status == 0) {
    // The empty text for the unset mode makes WriteText delete the value, so the next read finds
    // no mode to apply.
    status = WriteText(key, NV_WIDE("SubtitleMode"), preferences.subtitleMode == SubtitleMode::Unset
                                                         ? std::string()
                                                         : std::string(SubtitleModeName(preferences.subtitleMode)));
  }
  RegCloseKey(key);
  return status == 0 ? S_OK : E_FAIL;
}
