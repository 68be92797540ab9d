// The user's track preferences and the default track choice they steer.
//
// Preferences: ordered lists of audio and subtitle languages (ISO 639-2 codes or IETF tags, e.g.
// "jpn,eng") and a subtitle mode. They are read when a filter is created from the current
// user's settings key `Software\Norvane\MKV Splitter` (our registry store on Linux, the real
// registry on Windows): AudioLanguages and SubtitleLanguages (REG_SZ, comma-separated) and
// SubtitleMode (REG_SZ "off", "forced", "default", "always", or REG_DWORD 1..4). A missing key
// or value leaves the preference unset; the IMkvSplitter options change them for the filter's
// next file (filter/mkv_interfaces.h).
//
// The default choice (at connection, before the output pins are made), among the tracks whose
// encodings can be undone and whose builder gives them types:
//   video     the largest picture (the first of equal ones).
//   audio     the best preference rank (the position of the first listed language the track
//             has); then the Default flag; then AAC before other codecs; then more channels; then
//             file order.
//   subtitle  with the filter's subtitle switch off, or in mode "off": none.
//             "forced": a Forced track in the chosen audio's language (the best preference rank
//             first), else none.
//             "default": a track with the Default flag, the best preference rank first, else
//             none.
//             "always": the best preference rank; then the Default flag; then a track in the chosen
//             audio's language (the last such); then the first.
//             Unset mode and no subtitle languages: the choice as it always was: the first
//             track, replaced by each later one in the chosen audio's language. Unset mode with
//             subtitle languages counts as "always".
// The choice records, per group, the TrackNumber it took (0: none) and why (in "forced" and
// "default" the reason of the mode also when no track qualified).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/types.h"

class CSegment;

enum class SubtitleMode : DWORD { Unset = 0, Off = 1, ForcedOnly = 2, Default = 3, Always = 4 };

struct TrackPreferences {
  std::vector<std::string> audioLanguages;
  std::vector<std::string> subtitleLanguages;
  SubtitleMode subtitleMode = SubtitleMode::Unset;
};

// Why a group starts with its track. The values are those of the choice record (mkv_interfaces.h).
enum class ChoiceReason : DWORD {
  None = 0,           // the group has no track (or no track was taken)
  OnlyTrack = 1,      // the group's one candidate
  Preference = 2,     // a preferred language
  DefaultFlag = 3,    // the track's Default flag
  Heuristic = 4,      // largest picture; AAC, then channels; the first subtitle track
  AudioLanguage = 5,  // a subtitle in the chosen audio's language
  ForcedOnly = 6,     // a Forced subtitle in the chosen audio's language
  Off = 7,            // subtitles off (the mode or the filter's subtitle switch)
};

struct DefaultChoice {
  std::uint64_t track[3] = {0, 0, 0};  // video, audio, subtitle TrackNumber; 0: none
  ChoiceReason reason[3] = {ChoiceReason::None, ChoiceReason::None, ChoiceReason::None};
};

// "jpn, eng" -> {"jpn", "eng"}: split at commas, spaces trimmed, empty items dropped.
std::vector<std::string> ParseLanguageList(const char* text);
// "off", "forced", "default", "always" (any case); false for anything else (*mode unchanged).
bool ParseSubtitleMode(const char* text, SubtitleMode* mode);
const char* SubtitleModeName(SubtitleMode mode);
const char* ChoiceReasonName(ChoiceReason reason);

// The preferences of the settings key (see above) into *preferences; values that are absent
// or unreadable leave their field as it is.
void ReadTrackPreferences(TrackPreferences* preferences);

// Writes *preferences to the settings key (created when missing): the language lists as REG_SZ
// comma lists, the mode by its name; an empty list or an unset mode removes its value. E_FAIL
// when the key cannot be opened or a value not written.
HRESULT WriteTrackPreferences(const TrackPreferences& preferences);

// The default choice: clears and sets the tracks' selected flags and fills *choice.
void ChooseDefaultTracks(CSegment* segment, const TrackPreferences& preferences, bool subtitlesEnabled,
                         DefaultChoice* choice);
