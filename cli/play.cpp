// mkvsplit play FILE [--start S] [--stop S] [--rate R] [--seek-at T:S[,T:S...]] [--packets | --json]
//                    [--no-subtitles] [--dump DIR] [--audio-lang L] [--sub-lang L] [--sub-mode M]
//                    [--stream-select I] [--module PATH | --registered] [--trace N]
//
// Plays the file as a player does: a graph of the host's file source, the splitter created
// through the COM runtime from the module, and one recording sink per output pin, run until every
// sink has seen end of stream. Then, per pin in the filter's pin order, the report of
// cli/play_report.h, with the track the pin carries (cli/pin_track.h).
//
// The arguments are read by cli/play_args.h. --start and --stop (seconds) and --rate are applied
// through the graph's IMediaSeeking before the graph runs; --seek-at seeks while it runs
// (cli/play_seek.h). --dump DIR also writes each pin's media type and samples out
// as files (cli/dump.h). --no-subtitles turns off the splitter's subtitle selection (its feature
// switch); a splitter without that switch gets its subtitle pins left unconnected and unlisted
// instead. --video, --audio and --subtitle N switch the splitter to those tracks before the graph
// runs (cli/play_tracks.h); --stream-select I does it through the stream menu, and --audio-lang,
// --sub-lang and --sub-mode set the splitter's track preferences before the file is connected
// (cli/player_view.h).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/dump.h"
#include "cli/engine_session.h"
#include "cli/json.h"
#include "cli/module_host.h"
#include "cli/pin_track.h"
#include "cli/play_args.h"
#include "cli/play_report.h"
#include "cli/play_seek.h"
#include "cli/play_tracks.h"
#include "cli/text.h"
#include "cli/units.h"
#include "filter/mkv_interfaces.h"
#include "host/file_source.h"
#include "host/graph.h"
#include "matroska/tracks.h"
#include "platform/com/evcode.h"

namespace {

// Without an event for this long the playback is taken as stalled.
constexpr auto kStallLimit = std::chrono::seconds(60);

// ---- playing ------------------------------------------------------------------------------

struct Progress {
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> samples{0};
  std::atomic<REFERENCE_TIME> latest{0};
};

void PrintFailure(const char* what, const char* file, HRESULT hr) {
  char text[64];
  FormatHResult(hr, text, sizeof text);
  std::fprintf(stderr, "mkvsplit: %s %s: %s\n", what, PrintableText(file).c_str(), text);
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

// --start past the end of the file is refused, naming it (the length as the graph's seeking
// gives it; a file of unknown length takes any start).
bool StartWithinTheFile(CFilterGraph* graph, const PlayArgs& args) {
  LONGLONG duration = 0;
  if (!args.hasStart || FAILED(graph->GetDuration(&duration)) || duration <= 0 || args.rtStart <= duration) {
    return true;
  }
  UsageError("--start: %s lies past the end of %s (%s long)", FormatSeconds(args.rtStart).c_str(), args.file,
             FormatSeconds(duration).c_str());
  return false;
}

// --no-subtitles through the splitter's feature switch; false when it has none (or refuses).
bool TurnOffSubtitles(IBaseFilter* filter) {
  IMkvSplitterSpecialFeature* features = nullptr;
  if (FAILED(filter->QueryInterface(IID_IMkvSplitterSpecialFeature, reinterpret_cast<void**>(&features)))) {
    return false;
  }
  DWORD enabled = 0;
  const HRESULT hr = features->SetFeature(kSetFeatureSubtitlesEnabled, &enabled);
  features->Release();
  return SUCCEEDED(hr);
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
  // The progress line: on a terminal only, never beside JSON, and only once the play has run for
  // a second (a short play leaves no trace on the terminal).
  const bool progressWanted = ::isatty(STDERR_FILENO) == 1 && args.output != PlayOutput::Json;
  bool showProgress = false;
  LONGLONG length = 0;
  if (FAILED(graph->GetDuration(&length))) length = 0;
  std::uint64_t seen = progress->events.load();
  const auto started = std::chrono::steady_clock::now();
  auto lastChange = started;
  LONG code = 0;
  int status = 0;
  // The rate: how much media time the play went through per second of wall time (a seek back
  // counts from where it lands).
  REFERENCE_TIME lastPosition = args.hasStart ? args.rtStart : 0;
  REFERENCE_TIME played = 0;
  const auto printProgress = [&] {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const REFERENCE_TIME position = progress->latest.load();
    if (position > lastPosition) played += position - lastPosition;
    lastPosition = position;
    std::string line = "\rplaying " + FormatClock(position);
    if (length > 0) line += " / " + FormatClock(length);
    if (elapsed > 0 && played > 0) line += ", " + TrimmedNumber(static_cast<double>(played) / 1e7 / elapsed, 1) + "x real time";
    line += ", " + FormatCount(progress->samples.load(), "sample") + "\033[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  };
  for (;;) {
    // The completion counts only when no seek was triggered or under way around the wait: the pins
    // can reach their ends between the sample that triggers a seek and the seek, which then
    // starts a new segment; a completion seen before the seek and a seek done by the time it is
    // looked at must not end the run.
    std::uint64_t seeksBefore = 0, seeksAfter = 0;
    const bool idle = args.seeker->Idle(&seeksBefore);
    if (graph->WaitForCompletion(200, &code) == S_OK) {
      if (idle && args.seeker->Idle(&seeksAfter) && seeksAfter == seeksBefore) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the seek is being made
    }
    const std::uint64_t now = progress->events.load();
    if (now != seen) {
      seen = now;
      lastChange = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastChange > kStallLimit) {
      std::fprintf(stderr, "%smkvsplit: playback of %s stalled\n", showProgress ? "\n" : "", args.file);
      status = kExitFailure;
      break;
    }
    if (!showProgress && progressWanted && std::chrono::steady_clock::now() - started >= std::chrono::seconds(1)) {
      showProgress = true;
    }
    if (showProgress) {
      printProgress();
    } else {
      const REFERENCE_TIME position = progress->latest.load();
      if (position > lastPosition) played += position - lastPosition;
      lastPosition = position;
    }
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
  if (ParsePlayArgs(argc, argv, &args) != 0) return kExitUsage;

  // mkvsplit's own reading of the file, opened only when it is needed: for the pins' track
  // numbers when the splitter has no track list, and for the engine's own answer when the
  // splitter refuses the file. Otherwise the file is opened once, by the splitter.
  CEngineSession session;
  bool sessionOpened = false;
  HRESULT hrSession = E_FAIL;
  const auto openSession = [&]() -> HRESULT {
    if (!sessionOpened) {
      sessionOpened = true;
      hrSession = session.Open(args.file);
    }
    return hrSession;
  };
  // The failure to report for a file the graph could not be built around: the engine's own
  // answer when it refuses the file too, else the graph's.
  const auto printOpenFailure = [&](HRESULT hrGraph) {
    const HRESULT hrOpen = openSession();
    PrintOpenFailure(args.file, FAILED(hrOpen) ? hrOpen : hrGraph);
  };

  CModuleHost host;
  HRESULT hr = host.Start(args.module);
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
      printOpenFailure(hr);
      return kExitFailure;
    }
    IBaseFilter* filter = nullptr;
    hr = host.CreateSplitter(&filter);
    if (FAILED(hr)) {
      source->Release();
      PrintModuleFailure(host, hr);
      return kExitFailure;
    }

    hr = ApplyPreferenceOptions(filter, args.preferences);
    if (FAILED(hr)) {
      source->Release();
      filter->Release();
      PrintFailure("cannot set the preferences of", args.file, hr);
      return kExitFailure;
    }
    const bool dropSubtitlePins = args.noSubtitles && !TurnOffSubtitles(filter);

    const auto sinkOptions = [&](const std::u16string& name) {
      SinkOptions options;
      // The summary prints no checksums and no event: a plain play pays for neither (its sinks
      // count, and keep nothing per sample).
      options.bComputeCrc = args.output != PlayOutput::Summary;
      options.bRecordEvents = args.output != PlayOutput::Summary;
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
      printOpenFailure(hr);
      return kExitFailure;
    }

    if (CheckTrackChoice(playback->Filter(), args.tracks) == S_FALSE ||
        CheckStreamSelection(playback->Filter(), args.streamSelect) == S_FALSE) {
      return kExitUsage;
    }
    hr = ApplyTrackChoice(playback.get(), &args.tracks);
    if (SUCCEEDED(hr)) hr = ApplyStreamSelection(playback->Filter(), args.streamSelect);
    if (FAILED(hr)) {
      PrintFailure("cannot switch the tracks of", args.file, hr);
      return kExitFailure;
    }

    bool anyConnected = false;
    for (const PlaybackPin& pin : playback->Pins()) anyConnected = anyConnected || SUCCEEDED(pin.hrConnect);
    if (anyConnected) {
      if (!StartWithinTheFile(playback->Graph(), args)) return kExitUsage;
      hr = ApplySeeking(playback->Graph(), args);
      if (FAILED(hr)) {
        PrintFailure("cannot seek in", args.file, hr);
        return kExitFailure;
      }
      status = RunToCompletion(playback.get(), args, &progress);
    } else {
      // Nothing would ever end the stream: there is no renderer to report it (nor a pin to seek).
      std::fprintf(stderr, "mkvsplit: no output pin of %s connected\n", args.file);
      status = kExitFailure;
    }

    const std::map<std::uint64_t, std::uint64_t> selected = SelectedTracks(playback->Filter());
    std::vector<CPlayDump::PinResult> dumped;
    reports.reserve(playback->Pins().size());  // a report is copied, not moved, when the list grows
    for (const PlaybackPin& pin : playback->Pins()) {
      if (dropSubtitlePins && PinTrackType(pin.name) == TRACK_TYPE_SUBTITLE) continue;
      PinReport report;
      report.name = Utf8(pin.name);
      report.hrConnect = pin.hrConnect;
      if (pin.sink != nullptr) {
        report.type = pin.sink->ConnectionType();
        report.events = pin.sink->TakeEvents();
        report.summary = pin.sink->Summary();
      }
      const CSegment* segment = nullptr;
      if (selected.find(PinTrackType(pin.name)) == selected.end() && SUCCEEDED(openSession())) {
        segment = session.Engine()->m_pSegment.get();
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

const CliCommandRegistration kPlay{"play", NV_PLAY_USAGE, RunPlay,
                                   "plays a file through the splitter as a player does", kPlayHelp};

}  // namespace
