// mkvsplit play FILE [--start S] [--stop S] [--rate R] [--seek-at T:S[,T:S...]] [--packets | --json]
//                    [--no-subtitles] [--dump DIR] [--module PATH | --registered] [--trace N]
//
// Plays the file as a player does: a graph of the host's file source, the splitter created
// through the COM runtime from the module, and one recording sink per output pin, run until every
// sink has seen end of stream. Then, per pin in the filter's pin order: the media type it
// connected with and a summary (samples, bytes, first and last start time, NewSegments, end of
// stream). With --packets every event of the pin is listed before its summary:
//
//   sample pin=Video track=1 start=0 stop=10000 size=1234 flags=S,D crc32=1a2b3c4d
//   newsegment pin=Video start=0 stop=600000000 rate=1
//   eos pin=Video
//
// and with --json the same as JSON Lines ("event":"sample", ...; the pin's type and summary as
// "event":"pin" and "event":"summary"). Events are grouped by pin, so that dumps of two runs can be
// diffed. Times are in 100 ns; S, D and P flag sync points, discontinuities and preroll.
//
// The track number of a pin is the selected track of its kind in the splitter's track list. A
// splitter without one leaves it to mkvsplit's own reading of the file: the one track of the
// pin's kind that the splitter can offer, or among several the one whose media types hold the
// type the pin connected with; 0 when that leaves more than one.
//
// --start and --stop (seconds) and --rate are applied through the graph's IMediaSeeking before
// the graph runs; --seek-at seeks while it runs (cli/play_seek.h). --no-subtitles turns off the
// splitter's subtitle selection (its feature switch); a splitter without that switch gets its
// subtitle pins left unconnected and unlisted instead. --video, --audio and --subtitle N switch
// the splitter to those tracks before the graph runs (cli/play_tracks.h). --dump DIR also writes
// each pin's media type and samples out as files (cli/dump.h).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/dump.h"
#include "cli/json.h"
#include "cli/engine_session.h"
#include "cli/module_host.h"
#include "cli/play_seek.h"
#include "cli/play_tracks.h"
#include "filter/controls.h"
#include "host/file_source.h"
#include "host/graph.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "mediatype/builders.h"
#include "mediatype/describe.h"
#include "platform/com/evcode.h"
#include "platform/os/sync.h"
#include "platform/os/text.h"

namespace {


// Without an event for this long the playback is taken as stalled.
constexpr auto kStallLimit = std::chrono::seconds(60);

enum class Output { Summary, Packets, Json };

struct PlayArgs {
  const char* file = nullptr;
  bool hasStart = false, hasStop = false, hasRate = false;
  REFERENCE_TIME rtStart = 0, rtStop = 0;
  double dRate = 1.0;
  Output output = Output::Summary;
  bool noSubtitles = false;
  ModuleOptions module;
  std::shared_ptr<CPlaySeeker> seeker = std::make_shared<CPlaySeeker>();
  TrackChoice tracks;
  std::shared_ptr<CPlayDump> dump = std::make_shared<CPlayDump>();
};

bool ParseSeconds(const char* text, REFERENCE_TIME* out) {
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != 0 || !std::isfinite(seconds) || seconds < 0 || seconds > 9e11) return false;
  *out = static_cast<REFERENCE_TIME>(std::llround(seconds * 1e7));
  return true;
}

int ParseArgs(int argc, char** argv, PlayArgs* args) {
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
      return kExitUsage;
    } else {
      args->file = arg;
    }
  }
  if (args->file == nullptr || (packets && json)) return kExitUsage;
  if (args->hasStart && args->hasStop && args->rtStop < args->rtStart) return kExitUsage;
  args->output = json ? Output::Json : packets ? Output::Packets : Output::Summary;
  return 0;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  if (text.empty()) return out;
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return out;
  out.resize(static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// ---- which track a pin carries ------------------------------------------------------------

std::uint64_t PinTrackType(const std::u16string& name) {
  if (name.rfind(u"Video", 0) == 0) return TRACK_TYPE_VIDEO;
  if (name.rfind(u"Audio", 0) == 0) return TRACK_TYPE_AUDIO;
  if (name.rfind(u"Subtitle", 0) == 0) return TRACK_TYPE_SUBTITLE;
  return 0;
}

bool SameType(const CMediaTypeData& offered, const AM_MEDIA_TYPE& connected) {
  const AM_MEDIA_TYPE mt = offered.AsAmMediaType();
  if (mt.majortype != connected.majortype || mt.subtype != connected.subtype ||
      mt.formattype != connected.formattype || mt.cbFormat != connected.cbFormat) {
    return false;
  }
  return mt.cbFormat == 0 || (mt.pbFormat != nullptr && connected.pbFormat != nullptr &&
                              std::memcmp(mt.pbFormat, connected.pbFormat, mt.cbFormat) == 0);
}

// The TrackNumber of the selected track of each kind, as the splitter's track list names them
// ("Video", "Audio 1(eng)", "Subtitle 1(eng)", ...); empty when the splitter has no track list.
std::map<std::uint64_t, std::uint64_t> SelectedTracks(IBaseFilter* filter) {
  std::map<std::uint64_t, std::uint64_t> selected;
  IMkvSplitterSpecialFeature* features = nullptr;
  if (filter == nullptr ||
      FAILED(filter->QueryInterface(IID_IMkvSplitterSpecialFeature, reinterpret_cast<void**>(&features)))) {
    return selected;
  }
  TrackListProgram* program = nullptr;
  if (SUCCEEDED(features->GetFeature(kGetFeatureTrackList, &program)) && program != nullptr) {
    std::map<std::uint64_t, int> count;
    for (const TrackListEntry* entry = program->pFirstEntry; entry != nullptr; entry = entry->pNext) {
      if (!entry->dwSelected || entry->pszName == nullptr) continue;
      const std::string name = entry->pszName;
      const std::uint64_t kind = name.rfind("Video", 0) == 0      ? TRACK_TYPE_VIDEO
                                 : name.rfind("Audio", 0) == 0    ? TRACK_TYPE_AUDIO
                                 : name.rfind("Subtitle", 0) == 0 ? TRACK_TYPE_SUBTITLE
                                                                  : 0;
      if (kind == 0) continue;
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
  if (const auto it = selected.find(kind); it != selected.end()) return it->second;
  if (segment == nullptr) return 0;
  std::vector<const CTrackEntry*> candidates;
  for (const CTracks* tracks : segment->m_tracksList) {
    for (const CTrackEntry* track : tracks->m_entries) {
      if (track->m_trackType == kind && HasSupportedEncodings(track) && CheckTrackMediaTypes(track) == S_OK) {
        candidates.push_back(track);
      }
    }
  }
  if (candidates.size() == 1) return candidates[0]->m_trackNumber;
  std::uint64_t match = 0;
  int matches = 0;
  for (const CTrackEntry* track : candidates) {
    TrackSettings settings;
    CTrackMediaTypes types;
    BuildContext context;
    context.quiet = true;
    if (FAILED(GetTrackSettings(track, &settings)) || FAILED(BuildTrackTypes(settings, context, &types))) continue;
    for (int t = 0; t < types.count; ++t) {
      if (SameType(types.types[t], connected)) {
        match = track->m_trackNumber;
        ++matches;
        break;
      }
    }
  }
  return matches == 1 ? match : 0;
}

// ---- output -------------------------------------------------------------------------------

std::string Flags(const SinkEvent& e) {
  std::string flags;
  if (e.bSyncPoint) flags += "S";
  if (e.bDiscontinuity) flags += flags.empty() ? "D" : ",D";
  if (e.bPreroll) flags += flags.empty() ? "P" : ",P";
  return flags.empty() ? "-" : flags;
}

std::string Time(bool has, REFERENCE_TIME t, bool json) {
  if (!has) return json ? "null" : "-";
  return std::to_string(static_cast<long long>(t));
}

std::string Rate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", rate);
  return text;
}

struct PinReport {
  std::string name;
  std::uint64_t track = 0;
  HRESULT hrConnect = S_OK;
  CMediaType type;
  std::vector<SinkEvent> events;
};

void PrintEvents(const PinReport& pin, Output output) {
  const std::string& name = pin.name;
  const std::string quoted = JsonQuoted(name);
  for (const SinkEvent& e : pin.events) {
    const bool json = output == Output::Json;
    switch (e.kind) {
      case SinkEventKind::Sample:
        if (json) {
          std::printf("{\"event\":\"sample\",\"pin\":%s,\"track\":%" PRIu64 ",\"start\":%s,\"stop\":%s,\"size\":%ld,"
                      "\"flags\":\"%s\",\"crc32\":\"%08x\"}\n",
                      quoted.c_str(), pin.track, Time(e.bHasTime, e.rtStart, true).c_str(),
                      Time(e.bHasStop, e.rtStop, true).c_str(), static_cast<long>(e.lSize), Flags(e).c_str(),
                      static_cast<unsigned>(e.crc32));
        } else {
          std::printf("sample pin=%s track=%" PRIu64 " start=%s stop=%s size=%ld flags=%s crc32=%08x\n", name.c_str(),
                      pin.track, Time(e.bHasTime, e.rtStart, false).c_str(), Time(e.bHasStop, e.rtStop, false).c_str(),
                      static_cast<long>(e.lSize), Flags(e).c_str(), static_cast<unsigned>(e.crc32));
        }
        break;
      case SinkEventKind::NewSegment:
        if (json) {
          std::printf("{\"event\":\"newsegment\",\"pin\":%s,\"start\":%lld,\"stop\":%lld,\"rate\":%s}\n", quoted.c_str(),
                      static_cast<long long>(e.rtStart), static_cast<long long>(e.rtStop), Rate(e.dRate).c_str());
        } else {
          std::printf("newsegment pin=%s start=%lld stop=%lld rate=%s\n", name.c_str(), static_cast<long long>(e.rtStart),
                      static_cast<long long>(e.rtStop), Rate(e.dRate).c_str());
        }
        break;
      case SinkEventKind::EndOfStream:
        if (json) {
          std::printf("{\"event\":\"eos\",\"pin\":%s}\n", quoted.c_str());
        } else {
          std::printf("eos pin=%s\n", name.c_str());
        }
        break;
      case SinkEventKind::BeginFlush:
      case SinkEventKind::EndFlush: {
        const char* what = e.kind == SinkEventKind::BeginFlush ? "beginflush" : "endflush";
        if (json) {
          std::printf("{\"event\":\"%s\",\"pin\":%s}\n", what, quoted.c_str());
        } else {
          std::printf("%s pin=%s\n", what, name.c_str());
        }
        break;
      }
    }
  }
}

void PrintPin(const PinReport& pin, Output output) {
  const bool json = output == Output::Json;
  char code[64];
  if (FAILED(pin.hrConnect)) {
    FormatHResult(pin.hrConnect, code, sizeof code);
    if (json) {
      std::printf("{\"event\":\"pin\",\"pin\":%s,\"track\":%" PRIu64 ",\"error\":%s}\n", JsonQuoted(pin.name).c_str(),
                  pin.track, JsonQuoted(code).c_str());
    } else {
      std::printf("pin %s track=%" PRIu64 ": not connected: %s\n", pin.name.c_str(), pin.track, code);
    }
    return;
  }
  DescribeOptions describe;
  describe.json = json;
  describe.indent = "  ";
  std::string type;
  DescribeMediaType(pin.type, 1, describe, &type);
  if (json) {
    while (!type.empty() && type.back() == '\n') type.pop_back();
    std::printf("{\"event\":\"pin\",\"pin\":%s,\"track\":%" PRIu64 ",\"type\":%s}\n", JsonQuoted(pin.name).c_str(),
                pin.track, type.c_str());
  } else {
    std::printf("pin %s track=%" PRIu64 "\n%s", pin.name.c_str(), pin.track, type.c_str());
    if (!type.empty() && type.back() != '\n') std::printf("\n");
  }
  if (output != Output::Summary) PrintEvents(pin, output);

  std::uint64_t samples = 0, bytes = 0, segments = 0, eos = 0;
  bool hasFirst = false;
  REFERENCE_TIME first = 0, last = 0;
  for (const SinkEvent& e : pin.events) {
    if (e.kind == SinkEventKind::Sample) {
      ++samples;
      bytes += static_cast<std::uint64_t>(e.lSize);
      if (e.bHasTime) {
        if (!hasFirst) first = e.rtStart;
        hasFirst = true;
        last = e.rtStart;
      }
    } else if (e.kind == SinkEventKind::NewSegment) {
      ++segments;
    } else if (e.kind == SinkEventKind::EndOfStream) {
      ++eos;
    }
  }
  if (json) {
    std::printf("{\"event\":\"summary\",\"pin\":%s,\"track\":%" PRIu64 ",\"samples\":%" PRIu64 ",\"bytes\":%" PRIu64
                ",\"first\":%s,\"last\":%s,\"newsegments\":%" PRIu64 ",\"eos\":%" PRIu64 "}\n",
                JsonQuoted(pin.name).c_str(), pin.track, samples, bytes, Time(hasFirst, first, true).c_str(),
                Time(hasFirst, last, true).c_str(), segments, eos);
  } else {
    std::printf("summary pin=%s track=%" PRIu64 " samples=%" PRIu64 " bytes=%" PRIu64
                " first=%s last=%s newsegments=%" PRIu64 " eos=%" PRIu64 "\n",
                pin.name.c_str(), pin.track, samples, bytes, Time(hasFirst, first, false).c_str(),
                Time(hasFirst, last, false).c_str(), segments, eos);
  }
}

// ---- playing ------------------------------------------------------------------------------

struct Progress {
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> samples{0};
  std::atomic<REFERENCE_TIME> latest{0};
};

void PrintFailure(const char* what, const char* file, HRESULT hr) {
  char text[64];
  FormatHResult(hr, text, sizeof text);
  std::fprintf(stderr, "mkvsplit: %s %s: %s\n", what, file, text);
}

HRESULT ApplySeeking(CFilterGraph* graph, const PlayArgs& args) {
  if (!args.hasStart && !args.hasStop && !args.hasRate) return S_OK;
  HRESULT hr = S_OK;
  if (args.hasRate) hr = graph->SetRate(args.dRate);
  if (SUCCEEDED(hr) && (args.hasStart || args.hasStop)) {
    LONGLONG start = args.rtStart, stop = args.rtStop;
    hr = graph->SetPositions(&start, args.hasStart ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning, &stop,
                             args.hasStop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
  }
  return hr;
}

// Runs the graph to its end. The exit status.
int RunToCompletion(CPlaybackGraph* playback, const PlayArgs& args, Progress* progress) {
  CFilterGraph* graph = playback->Graph();
  HRESULT hr = graph->Run();
  if (FAILED(hr)) {
    PrintFailure("cannot play", args.file, hr);
    return kExitFailure;
  }
  args.seeker->Start(graph);
  const bool showProgress = ::isatty(STDERR_FILENO) == 1;
  std::uint64_t seen = progress->events.load();
  auto lastChange = std::chrono::steady_clock::now();
  LONG code = 0;
  int status = 0;
  const auto printProgress = [&] {
    std::fprintf(stderr, "\rplaying %s: %" PRIu64 " samples, %.1f s ", args.file, progress->samples.load(),
                 static_cast<double>(progress->latest.load()) / 1e7);
  };
  if (showProgress) printProgress();
  for (;;) {
    if (graph->WaitForCompletion(200, &code) == S_OK && !args.seeker->Busy()) break;
    const std::uint64_t now = progress->events.load();
    if (now != seen) {
      seen = now;
      lastChange = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastChange > kStallLimit) {
      std::fprintf(stderr, "%smkvsplit: playback of %s stalled\n", showProgress ? "\n" : "", args.file);
      status = kExitFailure;
      break;
    }
    if (showProgress) printProgress();
  }
  if (showProgress) std::fprintf(stderr, "\r\033[K");
  if (status == 0 && code != EC_COMPLETE) {
    const std::vector<GraphEvent> events = graph->Events();
    HRESULT reason = E_FAIL;
    for (const GraphEvent& e : events) {
      if (e.code == EC_ERRORABORT) reason = static_cast<HRESULT>(e.param1);
    }
    PrintFailure("cannot read", args.file, reason);
    status = kExitFailure;
  }
  args.seeker->Finish();
  graph->Stop();
  return status;
}

int RunPlay(int argc, char** argv) {
  PlayArgs args;
  if (ParseArgs(argc, argv, &args) != 0) return kExitUsage;

  // mkvsplit's own reading of the file, for the pins' track numbers.
  CEngineSession session;
  HRESULT hr = session.Open(args.file);
  if (FAILED(hr)) {
    PrintOpenFailure(args.file, hr);
    return kExitFailure;
  }
  const CSegment* segment = session.Engine()->m_pSegment;

  CModuleHost host;
  hr = host.Start(args.module);
  if (FAILED(hr)) {
    PrintModuleFailure(host, hr);
    return kExitFailure;
  }

  if (args.dump->Enabled() && !args.dump->Open()) return kExitFailure;

  int status = 0;
  std::vector<PinReport> reports;
  Progress progress;
  {
    CAsyncFileSource* source = nullptr;
    hr = CAsyncFileSource::CreateFromFile(args.file, FileSourceOptions(), &source);
    if (FAILED(hr)) {
      PrintOpenFailure(args.file, hr);
      return kExitFailure;
    }
    IBaseFilter* filter = nullptr;
    hr = host.CreateSplitter(&filter);
    if (FAILED(hr)) {
      source->Release();
      PrintModuleFailure(host, hr);
      return kExitFailure;
    }

    bool dropSubtitlePins = false;
    if (args.noSubtitles) {
      IMkvSplitterSpecialFeature* features = nullptr;
      if (SUCCEEDED(filter->QueryInterface(IID_IMkvSplitterSpecialFeature, reinterpret_cast<void**>(&features)))) {
        DWORD enabled = 0;
        const HRESULT hrFeature = features->SetFeature(kSetFeatureSubtitlesEnabled, &enabled);
        features->Release();
        dropSubtitlePins = FAILED(hrFeature);
      } else {
        dropSubtitlePins = true;
      }
    }

    const auto sinkOptions = [&](const std::u16string& name) {
      SinkOptions options;
      // The summary prints no checksums: a plain play does not pay for them.
      options.bComputeCrc = args.output != Output::Summary;
      if (dropSubtitlePins && PinTrackType(name) == TRACK_TYPE_SUBTITLE) {
        options.accept = [](const CMediaType&) { return S_FALSE; };
      }
      options.onEvent = [&progress, &args, name](const SinkEvent& e) {
        args.seeker->OnEvent(name, e);
        ++progress.events;
        if (e.kind == SinkEventKind::Sample) {
          ++progress.samples;
          if (e.bHasTime) progress.latest.store(e.rtStart);
        }
      };
      if (args.dump->Enabled()) args.dump->AttachSink(name, &options);
      return options;
    };
    std::unique_ptr<CPlaybackGraph> playback;
    hr = CPlaybackGraph::Build(source, filter, sinkOptions, &playback);
    source->Release();
    filter->Release();
    if (FAILED(hr)) {
      PrintOpenFailure(args.file, hr);
      return kExitFailure;
    }

    hr = ApplyTrackChoice(playback.get(), &args.tracks);
    if (FAILED(hr)) {
      PrintFailure("cannot switch the tracks of", args.file, hr);
      return kExitFailure;
    }

    hr = ApplySeeking(playback->Graph(), args);
    if (hr == E_NOTIMPL) {
      std::fprintf(stderr, "mkvsplit: --start, --stop and --rate need seeking, which the splitter's pins do not offer yet\n");
      return kExitUsage;
    }
    if (FAILED(hr)) {
      PrintFailure("cannot seek in", args.file, hr);
      return kExitFailure;
    }

    bool anyConnected = false;
    for (const PlaybackPin& pin : playback->Pins()) anyConnected = anyConnected || SUCCEEDED(pin.hrConnect);
    if (anyConnected) {
      status = RunToCompletion(playback.get(), args, &progress);
    } else {
      // Nothing would ever end the stream: there is no renderer to report it.
      std::fprintf(stderr, "mkvsplit: no output pin of %s connected\n", args.file);
      status = kExitFailure;
    }

    const std::map<std::uint64_t, std::uint64_t> selected = SelectedTracks(playback->Filter());
    std::vector<CPlayDump::PinResult> dumped;
    for (const PlaybackPin& pin : playback->Pins()) {
      if (dropSubtitlePins && PinTrackType(pin.name) == TRACK_TYPE_SUBTITLE) continue;
      PinReport report;
      report.name = Utf8(pin.name);
      report.hrConnect = pin.hrConnect;
      if (pin.sink != nullptr) {
        report.type = pin.sink->ConnectionType();
        report.events = pin.sink->Events();
      }
      report.track = ResolveTrack(selected, segment, pin.name, report.type);
      if (const LONG chosen = ChosenTrack(args.tracks, pin.name)) report.track = static_cast<std::uint64_t>(chosen);
      reports.push_back(std::move(report));
      dumped.push_back({pin.name, reports.back().track, pin.hrConnect, nullptr});
    }
    for (std::size_t i = 0; i < dumped.size(); ++i) {
      if (SUCCEEDED(dumped[i].hrConnect)) dumped[i].type = &reports[i].type;
    }
    if (args.dump->Enabled() && !args.dump->Finish(dumped) && status == 0) status = kExitFailure;
  }  // the graph, the filter and its pins are let go here, before the module unloads

  static char stdoutBuffer[1 << 20];
  std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
  for (const PinReport& report : reports) PrintPin(report, args.output);
  std::fflush(stdout);
  return status;
}

const CliCommandRegistration kPlay{
    "play",
    "FILE [--start S] [--stop S] [--rate R] [--seek-at T:S[,T:S...]] [--packets | --json] [--no-subtitles] "
    NV_DUMP_OPTION_USAGE " " NV_TRACK_OPTIONS_USAGE " " NV_MODULE_OPTIONS_USAGE,
    RunPlay};

}  // namespace
