// mkvsplit info FILE [--json] [--verbose] [--audio-lang L] [--sub-lang L] [--sub-mode M]: what the
// engine found in the file's head: the EBML DocType, the Segment information, every track with its
// settings, the index elements and the region of cluster data that streaming reads, the track list
// of the splitter loaded from the module (names and the default choice), and what a player sees
// through its player interfaces: which track each group starts with and why (under the
// preferences given, else the settings key's), the stream menu, the chapters and the title and
// tags (cli/player_view.h). --verbose adds the seek index: every SeekHead entry and every cue
// point. Text in human units, JSON in the contract of docs/CLI.md.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/engine_session.h"
#include "cli/json.h"
#include "cli/info_listing.h"
#include "cli/info_tracks.h"
#include "cli/module_pins.h"
#include "cli/attachments.h"
#include "cli/player_view.h"

namespace {

int RunInfo(int argc, char** argv) {
  const char* file = nullptr;
  bool json = false;
  bool verbose = false;
  PreferenceOptions preferences;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (!optionsEnded && !std::strcmp(arg, "--")) {
      optionsEnded = true;
    } else if (optionsEnded || arg[0] != '-' || arg[1] == 0) {
      if (file != nullptr) {
        UsageError("'%s': a second FILE ('%s' is the first; info reads one file)", arg, file);
        return kExitUsage;
      }
      file = arg;
    } else if (!std::strcmp(arg, "--json")) {
      json = true;
    } else if (!std::strcmp(arg, "--verbose")) {
      verbose = true;
    } else if (const int taken = ParsePreferenceOption(argc, argv, &i, &preferences); taken != 0) {
      if (taken < 0) return kExitUsage;
    } else {
      UsageError("%s: not an option of info ('--' ends the options, for a FILE that begins with '-')", arg);
      return kExitUsage;
    }
  }
  if (!file) {
    UsageError("FILE is missing");
    return kExitUsage;
  }

  // The output pins the splitter from the module makes for the file, with the types each offers,
  // its track list as it shows it to a player (cli/info_tracks.h), and what a player sees through
  // the player interfaces: the default choice and why, the stream menu, chapters, title and tags
  // (cli/player_view.h). The element listing comes from the same splitter's engine (its engine
  // access, filter/engine_access.h), so the file is opened once. The preferences given are handed
  // to that splitter before its file is connected, so that its track list, pins and player view
  // agree.
  const InfoListingOptions listingOptions{file, json, verbose};
  std::string listing;
  HRESULT hrListing = E_FAIL;
  std::string list;
  HRESULT hrList = E_FAIL;
  std::string pins;
  std::string player;
  HRESULT hrView = E_FAIL;
  std::string attached;
  HRESULT hrAttached = E_FAIL;
  const bool pinned = SUCCEEDED(DescribeSplitterPins(
      file, ModuleOptions(), json, "  ", &pins,
      [&](IBaseFilter* filter) {
        hrListing = RenderInfoListingOf(filter, listingOptions, &listing);
        hrList = DescribeTrackListOf(filter, json, "  ", &list);
        hrView = DescribePlayerViewOf(filter, json, "  ", &player);
        hrAttached = DescribeAttachmentsOf(filter, json, "  ", &attached);
      },
      [&](IBaseFilter* filter) { return ApplyPreferenceOptions(filter, preferences); }));
  // Without the splitter's engine (the module cannot be loaded, it refuses the file, or it is of
  // another build) mkvsplit opens the file itself: for the listing, and for the cause of an open
  // failure.
  if (FAILED(hrListing)) {
    listing.clear();
    CEngineSession session;
    HRESULT hr = session.Open(file);
    if (SUCCEEDED(hr)) hr = RenderInfoListing(*session.Engine(), listingOptions, &listing);
    if (FAILED(hr)) {
      PrintOpenFailure(file, hr);
      return kExitFailure;
    }
  }
  const bool listed = SUCCEEDED(hrList);
  const bool viewed = SUCCEEDED(hrView);
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  if (json) {
    // What the splitter shows, in the output's contract (cli/json.h); a part it could not show
    // is absent.
    if (listed) std::printf(",\"track_list\":%s", list.c_str());
    if (pinned) std::printf(",\"output_pins\":%s", NormalizedMediaTypeJson(pins).c_str());
    if (viewed) std::printf(",\"player\":%s", player.c_str());
    if (SUCCEEDED(hrAttached)) std::printf(",\"attachments\":%s", attached.c_str());
    std::printf("}\n");
  } else {
    std::printf("track list:%s\n%s", listed ? "" : " unavailable", list.c_str());
    std::printf("output pins:%s\n%s", pinned ? "" : " unavailable", NormalizedMediaTypeText(pins).c_str());
    std::printf("player:%s\n%s", viewed ? "" : " unavailable", player.c_str());
    std::printf("attachments:%s\n%s",
                FAILED(hrAttached) ? " unavailable" : attached.empty() ? " none" : "", attached.c_str());
  }
  return 0;
}

constexpr char kInfoHelp[] =
    "Lists what the file holds: the EBML DocType, the Segment information (title, duration,\n"
    "writing application), every track with its settings and the media types its pin offers,\n"
    "the index elements, the output pins of the splitter loaded from the module with their media\n"
    "types, its track list (with each track's stream menu index, for play --stream-select), and\n"
    "what a player sees: the track each group starts with and why, the chapters, the title and\n"
    "tags.\n"
    "\n"
    "options:\n"
    "  --json           one JSON object instead of text (docs/CLI.md)\n"
    "  --verbose        also the seek index (every SeekHead entry and cue point) and every field of\n"
    "                   the media types\n"
    "  --audio-lang L[,L...]\n"
    "                   preferred audio languages (ISO 639-2 like jpn, or IETF tags like pt-BR) for\n"
    "                   the default choice; default: the settings key's\n"
    "  --sub-lang L[,L...]\n"
    "                   preferred subtitle languages, the same way\n"
    "  --sub-mode M     off, forced, default or always; default: the settings key's\n"
    "  --               the end of the options (for a FILE that begins with '-')\n"
    "\n"
    "Text shows times as seconds (6.037 s) or clock times (00:01:02.500); JSON gives every time\n"
    "as a whole number of 100 ns units.\n";

const CliCommandRegistration kInfo{"info", "FILE [--json] [--verbose] " NV_PREFERENCE_OPTIONS_USAGE, RunInfo,
                                   "lists the file's tracks, media types, pins and chapters", kInfoHelp};

}  // namespace
