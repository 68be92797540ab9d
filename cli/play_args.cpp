/*
 * Reads the words after the command name once, left to right, and fills a PlayArgs from them. A
 * word is taken as FILE, or offered in turn to the parsers of the other pieces and then compared
 * with play's own options. These parsers share one index and one convention: below zero is a
 * refusal, above zero means the option was taken, and zero passes the same word on to the next
 * parser. Checks that involve two options wait until the loop is over, so the order of the options
 * on the command line does not matter to them.
 */
#include "cli/play_args.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/units.h"

// The extern declaration in cli/play_args.h gives this const array external linkage, which lets
// cli/play.cpp register it. Adjacent literals join without a separator, so each line has to carry
// its own \n.
const char kPlayHelp[] =
    "Builds the graph a player builds (file source, the splitter loaded from its module, one\n"
    "recording sink per output pin), runs it to the end of every stream and prints, per pin, the\n"
    "media type it connected with and a summary: samples, bytes, the first and last start time,\n"
    "NewSegments, end of stream.\n"
    "\n"
    "options:\n"
    "  --start T        where to start (a time: seconds, or [HH:]MM:SS[.mmm]); default: the beginning;\n"
    "                   past the end of the file is an error\n"
    "  --stop T         where to stop (a time, not before --start); default: the end\n"
    "  --rate R         the playback rate, above 0; default 1 (normal speed)\n"
    "  --seek-at AT:TO[,AT:TO...]\n"
    "                   while playing, when the first pin reaches AT seconds seek to TO seconds\n"
    "  --packets        also list every event of each pin, one line each:\n"
    "                     sample pin=Video track=1 start=0 stop=400000 size=1234 flags=S crc32=1a2b3c4d\n"
    "                   (times in 100 ns units, flags S sync point, D discontinuity, P preroll, - none)\n"
    "  --json           the same as JSON Lines, one record per line (docs/CLI.md)\n"
    "  --no-subtitles   play no subtitle track\n"
    "  --video N        play the video track of TrackNumber N (as info lists them) instead of the\n"
    "                   default choice; a number that is no track of that type is an error\n"
    "  --audio N        the same for the audio track\n"
    "  --subtitle N     the same for the subtitle track\n"
    "  --stream-select I  enable entry I of the stream menu (counted from 0; info lists each\n"
    "                   track's index), as a player's audio or subtitle menu does; repeatable\n"
    "  --audio-lang L[,L...]\n"
    "                   preferred audio languages (ISO 639-2 like jpn, or IETF tags like pt-BR);\n"
    "                   default: the settings key's\n"
    "  --sub-lang L[,L...]\n"
    "                   preferred subtitle languages, the same way\n"
    "  --sub-mode M     off, forced, default or always: when subtitles are shown; default: the\n"
    "                   settings key's\n"
    "  --dump DIR       also write each pin's media type and samples as files under DIR\n"
    "  --module PATH    the splitter module to load; default: the one installed beside mkvsplit\n"
    "  --registered     load the module registered with 'mkvsplit register' instead\n"
    "  --trace N        write the module's trace lines of level N and below to stderr\n"
    "  --               the end of the options (for a FILE that begins with '-')\n"
    "\n"
    "A progress line (position / length, rate) is shown on stderr when it is a terminal, the play\n"
    "lasts more than a second and --json is not given.\n";

namespace {

// Returns 1 on success. The caller tests only for a result below zero, so what UsageError returns
// has to be negative for a malformed time to end the parse.
int ParseTimeOption(int argc, char** argv, int* i, REFERENCE_TIME* out) {
  // Kept before OptionValue is called, because that call gets the index by pointer and can move it
  // on to the value; the error message needs the option's own name.
  const char* option = argv[*i];
  const char* value = OptionValue(argc, argv, i, "a time (" NV_TIME_FORMS ")");
  if (value == nullptr) return -1;
  if (!ParseTimeText(value, out)) return UsageError("%s: '%s' is not a time (" NV_TIME_FORMS ")", option, value);
  return 1;
}

int ParseRateOption(int argc, char** argv, int* i, double* out) {
  const char* value = OptionValue(argc, argv, i, "a rate above 0, 1 for normal speed");
  if (value == nullptr) return -1;
  char* end = nullptr;
  const double rate = std::strtod(value, &end);
  // An unmoved end means that no number was found, as for an empty value; a character left at end
  // refuses "1.5x". The finite test stops "inf", "nan" and an overflowing "1e999". It has to come
  // before the sign test, since a NaN compares false with <= 0 and would pass there.
  if (end == value || *end != 0 || !std::isfinite(rate)) {
    return UsageError("--rate: '%s' is not a number (a rate above 0, 1 for normal speed)", value);
  }
  if (rate <= 0) return UsageError("--rate: %s is not above 0", value);
  *out = rate;
  return 1;
}

}  // namespace

// Expects a freshly constructed PlayArgs: a null file stands for "not given yet", and the has
// flags are only ever set, never cleared. After a failure *args may be partly filled.
int ParsePlayArgs(int argc, char** argv, PlayArgs* args) {
  bool packets = false, json = false;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    // Only the first "--" is consumed here. A second one fails this test and is taken as FILE
    // below.
    if (!optionsEnded && !std::strcmp(arg, "--")) {
      optionsEnded = true;
      continue;
    }
    // A lone "-" counts as FILE, and so does an empty word: its first character is not '-', so
    // arg[1] is not read.
    if (optionsEnded || arg[0] != '-' || arg[1] == 0) {
      if (args->file != nullptr) {
        UsageError("'%s': a second FILE ('%s' is the first; play reads one file)", arg, args->file);
        return kExitUsage;
      }
      // The pointer is kept, not a copy, so argv has to outlive args.
      args->file = arg;
      continue;
    }
    const int taken = ParseModuleOption(argc, argv, &i, &args->module);
    if (taken < 0) return kExitUsage;
    if (taken > 0) continue;
    const int seek = args->seeker->ParseOption(argc, argv, &i);
    if (seek < 0) return kExitUsage;
    if (seek > 0) continue;
    const int track = ParseTrackOption(argc, argv, &i, &args->tracks);
    if (track < 0) return kExitUsage;
    if (track > 0) continue;
    const int dump = args->dump->ParseOption(argc, argv, &i);
    if (dump < 0) return kExitUsage;
    if (dump > 0) continue;
    const int preference = ParsePreferenceOption(argc, argv, &i, &args->preferences);
    if (preference < 0) return kExitUsage;
    if (preference > 0) continue;
    const int select = ParseStreamSelectOption(argc, argv, &i, &args->streamSelect);
    if (select < 0) return kExitUsage;
    if (select > 0) continue;
    if (!std::strcmp(arg, "--packets")) {
      packets = true;
    } else if (!std::strcmp(arg, "--json")) {
      json = true;
    } else if (!std::strcmp(arg, "--no-subtitles")) {
      args->noSubtitles = true;
    } else if (!std::strcmp(arg, "--start") || !std::strcmp(arg, "--stop")) {
      const bool start = !std::strcmp(arg, "--start");
      // One choice picks the target here and the matching flag below, so a time and its flag stay
      // paired. The flag is set only once the value has parsed. When the option is repeated the
      // last value stands.
      if (ParseTimeOption(argc, argv, &i, start ? &args->rtStart : &args->rtStop) < 0) return kExitUsage;
      (start ? args->hasStart : args->hasStop) = true;
    } else if (!std::strcmp(arg, "--rate")) {
      if (ParseRateOption(argc, argv, &i, &args->dRate) < 0) return kExitUsage;
      args->hasRate = true;
    } else {
      UsageError("%s: not an option of play ('--' ends the options, for a FILE that begins with '-')", arg);
      return kExitUsage;
    }
  }
  if (args->file == nullptr) {
    UsageError("FILE is missing");
    return kExitUsage;
  }
  if (packets && json) {
    UsageError("--packets and --json: one listing at a time");
    return kExitUsage;
  }
  // Compared only when both were given, since an unset time holds 0. Equal times pass: --start 10
  // --stop 10 is accepted.
  if (args->hasStart && args->hasStop && args->rtStop < args->rtStart) {
    UsageError("--stop: %s lies before --start (%s)", FormatSeconds(args->rtStop).c_str(),
               FormatSeconds(args->rtStart).c_str());
    return kExitUsage;
  }
  // At most one of the two flags is set by now, so the order of the tests decides nothing.
  args->output = json ? PlayOutput::Json : packets ? PlayOutput::Packets : PlayOutput::Summary;
  return 0;
}
