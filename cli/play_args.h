// mkvsplit play's command line: FILE and the options of cli/play.cpp, parsed into PlayArgs.
//
// The options of other pieces are taken first, each by its own parser: the module options
// (cli/module_host.h), --seek-at (cli/play_seek.h), the track options (cli/play_tracks.h) and the
// preference options (cli/player_view.h).
// An option of play's own joins with a field in PlayArgs, a branch in ParsePlayArgs and its text
// in NV_PLAY_USAGE. Application thread only.
#pragma once

#include <memory>
#include <vector>

#include "cli/dump.h"
#include "cli/module_host.h"
#include "cli/play_seek.h"
#include "cli/player_view.h"
#include "cli/play_tracks.h"
#include "platform/com/types.h"

// How the pins are reported (cli/play_report.h).
enum class PlayOutput { Summary, Packets, Json };

struct PlayArgs {
  const char* file = nullptr;
  bool hasStart = false, hasStop = false, hasRate = false;
  REFERENCE_TIME rtStart = 0, rtStop = 0;  // --start, --stop (seconds or [HH:]MM:SS[.mmm], cli/args.h)
  double dRate = 1.0;                      // --rate
  PlayOutput output = PlayOutput::Summary;  // --packets, --json
  bool noSubtitles = false;                 // --no-subtitles
  ModuleOptions module;
  std::shared_ptr<CPlaySeeker> seeker = std::make_shared<CPlaySeeker>();
  TrackChoice tracks;
  std::shared_ptr<CPlayDump> dump = std::make_shared<CPlayDump>();  // --dump DIR
  PreferenceOptions preferences;  // --audio-lang, --sub-lang, --sub-mode
  std::vector<LONG> streamSelect;  // --stream-select I
};

// The usage text of mkvsplit play.
// Its help: the options with their units and defaults.
extern const char kPlayHelp[];

#define NV_PLAY_USAGE                                                                                   \
  "FILE [--start S] [--stop S] [--rate R] [--seek-at T:S[,T:S...]] [--packets | --json] [--no-subtitles] " \
  NV_DUMP_OPTION_USAGE " " NV_TRACK_OPTIONS_USAGE " " NV_PREFERENCE_OPTIONS_USAGE " [--stream-select I] " NV_MODULE_OPTIONS_USAGE

// Parses the arguments after the command name into *args ("--" ends the options). 0, or
// kExitUsage with the usage error written (cli/args.h) when an option is unknown or malformed,
// FILE is missing or given twice, --packets and --json are both given, a time is not one, the
// rate is not a number above 0, or --stop lies before --start.
int ParsePlayArgs(int argc, char** argv, PlayArgs* args);
