// What a player sees of a file through the splitter's player interfaces, and the track
// preferences mkvsplit hands the splitter for one run.
//
// Preference options (play and info): --audio-lang L[,L...], --sub-lang L[,L...] (ISO 639-2 codes
// or IETF tags), --sub-mode off|forced|default|always. They go to the splitter through
// IMkvSplitter's options before the file is connected and replace, for that run, what the
// settings key gives (filter/preferences.h).
//
// --stream-select I (play, repeatable): after the file is connected and before the graph runs,
// the stream menu's entry I (IAMStreamSelect, counted from 0) is enabled, as a player's audio or
// subtitle menu does; the splitter reconnects a pin whose type changes.
//
// The player view (info): the default choice per group with its reason (the splitter's
// DefaultChoiceRecord), the chapters (IAMExtendedSeeking markers) and the descriptive text
// (IAMMediaContent). Text: "default choice:", "chapters:" and "content:" blocks; JSON: an object
// {"default_choice":{...},"chapters":[...],"content":{...}}. Application thread only; the module
// is unloaded again before DescribePlayerView returns.
#pragma once

#include <string>
#include <vector>

#include "cli/module_host.h"
#include "platform/com/strmif.h"

struct PreferenceOptions {
  std::vector<std::string> audioLanguages;
  std::vector<std::string> subtitleLanguages;
  LONG subtitleMode = -1;  // -1: not given
  bool Any() const { return !audioLanguages.empty() || !subtitleLanguages.empty() || subtitleMode >= 0; }
};

#define NV_PREFERENCE_OPTIONS_USAGE "[--audio-lang L[,L...]] [--sub-lang L[,L...]] [--sub-mode off|forced|default|always]"

// Takes one preference option at argv[*i] (advancing past its value). 1: taken; 0: not one of
// them; -1: usage error (missing value, a code that is not 2 or 3 letters, an unknown mode).
int ParsePreferenceOption(int argc, char** argv, int* i, PreferenceOptions* options);

// Takes "--stream-select I" at argv[*i]: 1 taken, 0 not it, -1 usage error (I not a number from 0).
int ParseStreamSelectOption(int argc, char** argv, int* i, std::vector<LONG>* entries);
// Checks that each entry is one of the stream menu's: S_OK (also without the interface); S_FALSE
// with the usage error written (cli/args.h) naming --stream-select and the menu's size.
HRESULT CheckStreamSelection(IBaseFilter* filter, const std::vector<LONG>& entries);
// Enables the entries in order through the splitter's IAMStreamSelect. S_OK for none; E_NOINTERFACE
// without the interface; the first failure otherwise.
HRESULT ApplyStreamSelection(IBaseFilter* filter, const std::vector<LONG>& entries);

// Hands the options to the splitter (before its input is connected). S_OK when none are given;
// E_NOINTERFACE without IMkvSplitter; the first refusal otherwise.
HRESULT ApplyPreferenceOptions(IBaseFilter* filter, const PreferenceOptions& options);

// S_OK with the view appended to *out (text lines prefixed by indent); the failure of loading the
// module, of opening the file (E_FAIL) or of connecting it otherwise (nothing appended).
HRESULT DescribePlayerView(const char* file, const ModuleOptions& module, const PreferenceOptions& preferences,
                           bool json, const char* indent, std::string* out);
// The same view of a splitter whose input is connected: S_OK with the view appended; E_POINTER.
HRESULT DescribePlayerViewOf(IBaseFilter* filter, bool json, const char* indent, std::string* out);
