// mkvsplit frames FILE [--json] [--quiet]: the engine alone, as fast as it reads. Every video,
// audio and subtitle track whose encodings are supported is selected with a pin that only
// records, the cluster data is fed to the engine in 64 KiB chunks, and every frame delivered is
// printed with the start time of its block:
//
//   frame track=2 start=213333 size=371 key=1 crc32=0badf00d
//
// then one summary line with the counts and bytes:
//
//   summary tracks=2 blocks=1180 frames=1180 bytes=412345
//
// --json writes the same fields as JSON Lines ("event":"frame", key a boolean; the summary as
// "event":"summary"); --quiet the summary line alone. The size and checksum are those of the frame as a pin delivers it,
// the header-stripping prefix put back in front, zlib-compressed frames inflated, WebM WebVTT
// cues without their identifier and settings lines (a frame that
// does not inflate is counted as dropped and not printed).
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <new>
#include <vector>

#include "cli/cluster_feeder.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/units.h"
#include "host/crc32.h"
#include "cli/engine_session.h"
#include "engine/stop_tracker.h"
#include "engine/stream_host.h"
#include "matroska/content_zlib.h"
#include "matroska/tracks.h"
#include "matroska/codec_id.h"
#include "mediatype/webvtt.h"

namespace {

enum class Output { Lines, Json, Quiet };

struct FrameTotals {
  std::uint64_t blocks = 0;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::uint64_t dropped = 0;  // zlib frames that did not inflate
};

// The progress line on stderr: shown only when stderr is a terminal that standard output is not
// (the frame lines would break it), without --json, once the read has run for a second; then
// redrawn every quarter second from the frames as they come.
class CFramesProgress {
 public:
  CFramesProgress(bool wanted, REFERENCE_TIME length) : m_bWanted(wanted), m_length(length) {}
  ~CFramesProgress() { Finish(); }

  // Erases the line, before anything else is printed.
  void Finish() {
    if (m_bShown) std::fputs("\r\033[K", stderr);
    m_bShown = false;
    m_bWanted = false;
  }

  void OnFrame(REFERENCE_TIME start, std::uint64_t frames) {
    if (!m_bWanted || (frames & 63) != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_started < std::chrono::seconds(1) || now - m_last < std::chrono::milliseconds(250)) return;
    m_last = now;
    m_bShown = true;
    std::string line = "\rreading " + FormatClock(start);
    if (m_length > 0) line += " / " + FormatClock(m_length);
    line += ", " + FormatCount(frames, "frame") + "\033[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

 private:
  bool m_bWanted;
  REFERENCE_TIME m_length;
  bool m_bShown = false;
  std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point m_last{};
};

// The largest frame the zlib path inflates (the pins' largest buffer is far below it).
constexpr std::uint64_t kMaxInflatedFrame = 50u << 20;

// A pin that only records: prints (or counts) every frame of its track.
class CRecordingPin final : public IMkvOutputPin {
 public:
  CRecordingPin(std::uint64_t trackNumber, Output output, FrameTotals* totals, bool webVtt, CFramesProgress* progress)
      : m_trackNumber(trackNumber), m_output(output), m_totals(totals), m_webVtt(webVtt), m_progress(progress) {}

  HRESULT DeliverBlock(const BYTE* frames, std::uint64_t /*total*/, const FrameSizeList& sizes,
                       const BYTE* prefix, std::uint64_t prefixLength, REFERENCE_TIME rtStart,
                       DWORD encoding, BOOL keyframe, REFERENCE_TIME /*rtDuration*/) override {
    ++m_totals->blocks;
    const BYTE* frame = frames;
    for (std::uint64_t size : sizes) {
      const BYTE* data = frame;
      std::uint64_t length = size;
      frame += size;
      if ((encoding & kBlockFramesZlib) != 0) {
        if (Inflate(data, size, &length) != S_OK) {
          ++m_totals->dropped;
          continue;
        }
        data = m_inflated.get();
      }
      if (m_webVtt) {
        // The cue text, as a pin shows it: without the identifier and settings lines.
        const std::uint64_t skip = WebVttCueTextOffset(data, length);
        data += skip;
        length -= skip;
      }
      Record(prefix, prefixLength, data, length, rtStart, keyframe);
    }
    return S_OK;
  }

  HRESULT SendCodecHeaders(const BYTE*, std::uint64_t, const FrameSizeList&) override {
    return S_OK;
  }

  // Not connected: no codec header packets are sent to it.
  HRESULT GetConnectionSubtype(GUID* subtype) override {
    if (!subtype) return E_POINTER;
    *subtype = GUID_NULL;
    return S_FALSE;
  }

 private:
  void Record(const BYTE* prefix, std::uint64_t prefixLength, const BYTE* frame, std::uint64_t size,
              REFERENCE_TIME rtStart, BOOL keyframe) {
    const std::uint64_t delivered = prefixLength + size;
    ++m_totals->frames;
    m_totals->bytes += delivered;
    m_progress->OnFrame(rtStart, m_totals->frames);
    if (m_output == Output::Quiet) return;
    std::uint32_t crc = prefixLength ? Crc32(0, prefix, prefixLength) : 0;
    crc = Crc32(crc, frame, size);
    if (m_output == Output::Json) {
      std::printf("{\"event\":\"frame\",\"track\":%" PRIu64 ",\"start\":%lld,\"size\":%" PRIu64
                  ",\"key\":%s,\"crc32\":\"%08x\"}\n",
                  m_trackNumber, static_cast<long long>(rtStart), delivered, keyframe ? "true" : "false", crc);
    } else {
      std::printf("frame track=%" PRIu64 " start=%lld size=%" PRIu64 " key=%d crc32=%08x\n",
                  m_trackNumber, static_cast<long long>(rtStart), delivered, keyframe ? 1 : 0, crc);
    }
  }

  // Inflates into the scratch buffer, which grows (and stays grown) up to kMaxInflatedFrame.
  HRESULT Inflate(const BYTE* data, std::uint64_t size, std::uint64_t* length) {
    if (m_capacity == 0 && !Grow(size * 4 > 0x10000 ? size * 4 : 0x10000)) return E_OUTOFMEMORY;
    for (;;) {
      const HRESULT hr = m_inflater.Inflate(data, size, m_inflated.get(), m_capacity, length);
      if (hr != kInflateTooLarge || m_capacity >= kMaxInflatedFrame) return hr;
      if (!Grow(m_capacity * 2 < kMaxInflatedFrame ? m_capacity * 2 : kMaxInflatedFrame)) return E_OUTOFMEMORY;
    }
  }
  bool Grow(std::uint64_t capacity) {
    std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[capacity]);
    if (!grown) return false;
    m_inflated = std::move(grown);
    m_capacity = capacity;
    return true;
  }

  std::uint64_t m_trackNumber;
  Output m_output;
  FrameTotals* m_totals;
  bool m_webVtt;
  CFramesProgress* m_progress;
  CZlibInflater m_inflater;
  std::unique_ptr<BYTE[]> m_inflated;
  std::uint64_t m_capacity = 0;
};

// The filter's streaming side, for the engine alone: no seek, no flush, the stop bookkeeping.
class CFramesHost final : public IMkvStreamHost {
 public:
  explicit CFramesHost(const CSegment* segment) : m_pSegment(segment) {}

  REFERENCE_TIME GetRefPTS() override { return 0; }
  bool IsInputFlushing() override { return false; }
  HRESULT TrackReachedStop(CTrackEntry* track) override {
    return MarkTrackReachedStop(m_pSegment, track, &m_bEndRequested);
  }
  HRESULT NotifySubtitleTime(REFERENCE_TIME*) override { return S_OK; }

  const BOOL* EndRequested() const { return &m_bEndRequested; }

 private:
  const CSegment* m_pSegment;
  BOOL m_bEndRequested = FALSE;
};

int RunFrames(int argc, char** argv) {
  const char* path = nullptr;
  bool json = false;
  bool quiet = false;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (!optionsEnded && !std::strcmp(arg, "--")) {
      optionsEnded = true;
    } else if (optionsEnded || arg[0] != '-' || arg[1] == 0) {
      if (path != nullptr) {
        UsageError("'%s': a second FILE ('%s' is the first; frames reads one file)", arg, path);
        return kExitUsage;
      }
      path = arg;
    } else if (!std::strcmp(arg, "--json")) {
      json = true;
    } else if (!std::strcmp(arg, "--quiet")) {
      quiet = true;
    } else {
      UsageError("%s: not an option of frames ('--' ends the options, for a FILE that begins with '-')", arg);
      return kExitUsage;
    }
  }
  if (!path) {
    UsageError("FILE is missing");
    return kExitUsage;
  }
  const Output output = quiet ? Output::Quiet : json ? Output::Json : Output::Lines;

  CEngineSession session;
  HRESULT hr = session.Open(path);
  if (FAILED(hr)) {
    PrintOpenFailure(path, hr);
    return kExitFailure;
  }
  CMkvElementParser* engine = session.Engine();
  CSegment* segment = engine->m_pSegment.get();

  static char stdoutBuffer[1 << 20];
  std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);

  FrameTotals totals;
  const bool progressWanted = !json && ::isatty(STDERR_FILENO) == 1 && (quiet || ::isatty(STDOUT_FILENO) != 1);
  CFramesProgress progress(progressWanted, segment->StreamLength());
  std::vector<std::unique_ptr<CRecordingPin>> pins;
  std::uint64_t selected = 0;
  for (const CTracks* tracks : segment->m_tracksList) {
    for (CTrackEntry* track : tracks->m_entries) {
      const std::uint64_t type = track->m_trackType;
      if (type != TRACK_TYPE_VIDEO && type != TRACK_TYPE_AUDIO && type != TRACK_TYPE_SUBTITLE) {
        continue;
      }
      if (!HasSupportedEncodings(track)) continue;
      pins.push_back(std::make_unique<CRecordingPin>(track->m_trackNumber, output, &totals,
                                                     track->m_codec == CODEC_WEBVTT, &progress));
      if (FAILED(track->m_pins.Append(pins.back().get()))) {
        PrintOpenFailure(path, E_OUTOFMEMORY);
        return kExitFailure;
      }
      track->m_bSelected = TRUE;
      ++selected;
    }
  }

  CFramesHost host(segment);
  engine->SetStreamHost(&host);
  CClusterFeeder feeder;
  hr = feeder.Run(engine, session.GetByteSource(), host.EndRequested());
  progress.Finish();
  engine->SetStreamHost(nullptr);
  if (FAILED(hr)) {
    std::fflush(stdout);
    char text[64];
    FormatHResult(hr, text, sizeof text);
    std::fprintf(stderr, "mkvsplit: cannot read %s: %s\n", path, text);
    return kExitFailure;
  }

  // The summary line closes every listing (and is all that --quiet prints).
  if (json) {
    std::printf("{\"event\":\"summary\",\"tracks\":%" PRIu64 ",\"blocks\":%" PRIu64
                ",\"frames\":%" PRIu64 ",\"bytes\":%" PRIu64 "}\n",
                selected, totals.blocks, totals.frames, totals.bytes);
  } else {
    std::printf("summary tracks=%" PRIu64 " blocks=%" PRIu64 " frames=%" PRIu64 " bytes=%" PRIu64
                "\n",
                selected, totals.blocks, totals.frames, totals.bytes);
  }
  std::fflush(stdout);
  if (totals.dropped) {
    std::fprintf(stderr, "mkvsplit: %" PRIu64 " zlib frames did not inflate and were dropped\n", totals.dropped);
  }
  return 0;
}

constexpr char kFramesHelp[] =
    "Reads the file with the engine alone, as fast as it can, without a graph: every video, audio\n"
    "and subtitle track whose encodings are supported is selected, and every frame delivered is\n"
    "printed, one line each, in the order the file holds them:\n"
    "  frame track=2 start=213333 size=371 key=1 crc32=0badf00d\n"
    "(start: the block's start time in 100 ns units; size and CRC-32 of the frame as a pin delivers\n"
    "it), then one summary line with the counts.\n"
    "\n"
    "options:\n"
    "  --json           the same as JSON Lines (docs/CLI.md)\n"
    "  --quiet          the summary line alone\n"
    "  --               the end of the options (for a FILE that begins with '-')\n";

const CliCommandRegistration kFrames{"frames", "FILE [--json] [--quiet]", RunFrames,
                                     "prints every frame the engine reads, without a graph", kFramesHelp};

}  // namespace
