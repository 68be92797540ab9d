/*
 * Fills a PlayArgs in one pass over the arguments, from left to right. Each argument is offered to
 * the other pieces' parsers in a fixed order: a negative answer ends in kExitUsage, a positive one
 * means it was taken, and zero passes it on, at last to the options handled here. Conflicts
 * between options are checked after the loop, so their order on the command line does not matter.
 */
#include "cli/play_args.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cli/commands.h"

namespace {

// The whole text must be a number: "1.5" gives 15000000, while "1.5s" fails and leaves *out alone.
// The limit of 9e11 seconds becomes 9e18 units, just below the 64-bit maximum of about 9.22e18, so
// the rounding cannot overflow.
bool ParseSeconds(const char* text, REFERENCE_TIME* out) {
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != 0 || !std::isfinite(seconds) || seconds < 0 || seconds > 9e11) return false;
  *out = static_cast<REFERENCE_TIME>(std::llround(seconds * 1e7));
  return true;
}

}  // namespace

int ParsePlayArgs(int argc, char** argv, PlayArgs* args) {
  bool packets = false, json = false;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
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
      if (i + 1 >= argc || !ParseSeconds(argv[++i], start ? &args->rtStart : &args->rtStop)) return kExitUsage;
      (start ? args->hasStart : args->hasStop) = true;
    } else if (!std::strcmp(arg, "--rate")) {
      if (i + 1 >= argc) return kExitUsage;
      char* end = nullptr;
      args->dRate = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != 0 || !std::isfinite(args->dRate) || args->dRate <= 0) return kExitUsage;
      args->hasRate = true;
    } else if (arg[0] == '-' || args->file != nullptr) {
      // Options that no branch took and a second FILE both end here, so a FILE argument cannot
      // begin with '-'.
      return kExitUsage;
    } else {
      args->file = arg;
    }
  }
  if (args->file == nullptr || (packets && json)) return kExitUsage;
  if (args->hasStart && args->hasStop && args->rtStop < args->rtStart) return kExitUsage;
  args->output = json ? PlayOutput::Json : packets ? PlayOutput::Packets : PlayOutput::Summary;
  return 0;
}
