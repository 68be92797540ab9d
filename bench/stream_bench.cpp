// The streaming benchmark: how close the engine alone comes to the cost of reading the file.
//
//   nv_bench_stream [MEDIA_DIR] [--repeat N] [--no-processes]
//
// For each benchmark file (made by bench/make_media.sh when missing) it measures, warm in the
// page cache and taking the best of N runs:
//   baseline  a plain loop that preads the whole file in 64 KiB chunks into a reused buffer and
//             copies every byte once into a second one: the least any reader of the file pays
//   read      the same loop without the copy, reading one byte of every cache line: the read
//             alone (where a copy of 64 KiB is slow, the tighter bound)
//   engine    open, then the cluster data fed to ParseData in 64 KiB chunks with every track
//             selected on a pin that only counts frames and bytes
// and, as whole processes in the same sitting, "mkvsplit frames F --quiet" against
// "ffmpeg -v error -i F -map 0 -c copy -f null -". It prints the times (and the engine's open
// alone), the ratios engine / baseline and engine / read, the engine's time per frame, and the
// process ratio ffmpeg / mkvsplit.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/cluster_feeder.h"
#include "engine/byte_source.h"
#include "engine/engine.h"
#include "engine/engine_host.h"
#include "engine/stop_tracker.h"
#include "engine/stream_host.h"
#include "host/file_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Where the baseline leaves its last bytes, so that the copy is not optimised away.
volatile unsigned g_sink = 0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Counts {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
};

class CountingPin final : public IMkvOutputPin {
 public:
  explicit CountingPin(Counts* counts) : m_counts(counts) {}
  HRESULT DeliverBlock(const BYTE*, std::uint64_t total, const FrameSizeList& sizes, const BYTE*,
                       std::uint64_t prefixLength, REFERENCE_TIME, DWORD, BOOL,
                       REFERENCE_TIME) override {
    m_counts->frames += sizes.Count();
    m_counts->bytes += total + prefixLength * sizes.Count();
    return S_OK;
  }
  HRESULT SendCodecHeaders(const BYTE*, std::uint64_t, const FrameSizeList&) override {
    return S_OK;
  }
  HRESULT GetConnectionSubtype(GUID* subtype) override {
    *subtype = GUID_NULL;
    return S_FALSE;
  }

 private:
  Counts* m_counts;
};

class BenchHost final : public IMkvEngineHost, public IMkvStreamHost {
 public:
  CByteSource* GetByteSource() override { return source; }
  double GetPlaybackRate() override { return 1.0; }
  REFERENCE_TIME GetRefPTS() override { return 0; }
  bool IsInputFlushing() override { return false; }
  HRESULT TrackReachedStop(CTrackEntry* track) override {
    return MarkTrackReachedStop(segment, track, &endRequested);
  }
  HRESULT NotifySubtitleTime(REFERENCE_TIME*) override { return S_OK; }

  CByteSource* source = nullptr;
  const CSegment* segment = nullptr;
  BOOL endRequested = FALSE;
};

// pread in 64 KiB chunks, one memcpy of every byte into a reused buffer.
bool Baseline(const std::string& path, std::uint64_t* bytes, double* seconds) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  static std::vector<char> chunk(0x10000), copy(0x10000);
  std::uint64_t total = 0;
  unsigned sum = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(total));
    if (n <= 0) break;
    std::memcpy(copy.data(), chunk.data(), static_cast<std::size_t>(n));
    sum += static_cast<unsigned char>(copy[static_cast<std::size_t>(n) - 1]);
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  *seconds = Seconds(Clock::now() - start);
  *bytes = total;
  g_sink = g_sink + sum;
  return true;
}

// pread in 64 KiB chunks into a reused buffer, one byte of every cache line read: the read alone.
bool ReadOnly(const std::string& path, double* seconds) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  static std::vector<char> chunk(0x10000);
  std::uint64_t total = 0;
  unsigned sum = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(total));
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i += 64) sum += static_cast<unsigned char>(chunk[i]);
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  *seconds = Seconds(Clock::now() - start);
  g_sink = g_sink + sum;
  return true;
}

// Open, then every frame to a counting pin. *openSeconds: the open alone.
bool EngineAlone(const std::string& path, Counts* counts, std::uint64_t* bytesRead,
                 double* seconds, double* openSeconds) {
  const auto start = Clock::now();
  IAsyncReader* reader = nullptr;
  if (FAILED(CreateFileReader(path.c_str(), &reader))) return false;
  BenchHost host;
  host.source = new CByteSource(reader);
  reader->Release();
  HRESULT hr = S_OK;
  auto engine = std::make_unique<CMkvElementParser>(&host, &hr);
  if (SUCCEEDED(hr)) hr = engine->Open();
  *openSeconds = Seconds(Clock::now() - start);
  bool ok = SUCCEEDED(hr);
  std::vector<std::unique_ptr<CountingPin>> pins;
  if (ok) {
    host.segment = engine->m_pSegment.get();
    engine->SetStreamHost(&host);
    for (const CTracks* tracks : engine->m_pSegment->m_tracksList) {
      for (CTrackEntry* track : tracks->m_entries) {
        if (!HasSupportedEncodings(track)) continue;
        pins.push_back(std::make_unique<CountingPin>(counts));
        track->m_pins.Append(pins.back().get());
        track->m_bSelected = TRUE;
      }
    }
    CClusterFeeder feeder;
    ok = feeder.Run(engine.get(), host.source, &host.endRequested) == S_OK;
    *bytesRead = feeder.BytesRead();
  }
  engine.reset();
  delete host.source;
  *seconds = Seconds(Clock::now() - start);
  return ok;
}

// Wall time of a whole process, its output discarded.
double ProcessSeconds(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Seconds(Clock::now() - start);
}

template <class F>
double Best(int repeat, F&& run) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) best = std::min(best, run());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = NV_BENCH_MEDIA_DIR;
  int repeat = 5;
  bool processes = true;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--no-processes")) {
      processes = false;
    } else {
      dir = argv[i];
    }
  }
  const std::string make = std::string(NV_SOURCE_DIR) + "/bench/make_media.sh '" + dir + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "nv_bench_stream: cannot make the media in %s\n", dir.c_str());
    return 1;
  }
  const std::string mkvsplit = NV_MKVSPLIT;

  std::printf("%-18s %7s %8s %8s %8s %8s %6s %6s %7s %8s | %8s %8s %7s\n", "file", "MB",
              "read s", "base s", "engine s", "open s", "/base", "/read", "frames", "ns/frame",
              "mkvsplit", "ffmpeg", "ffm/mkv");
  for (const char* name :
       {"big_h264_aac.mkv", "aac_ffmpeg.mkv", "aac_mkvmerge.mkv", "subs_12000.mkv"}) {
    const std::string path = dir + "/" + name;
    std::uint64_t fileBytes = 0;
    double base = Best(repeat, [&] {
      double s = 0;
      Baseline(path, &fileBytes, &s);
      return s;
    });
    double readOnly = Best(repeat, [&] {
      double s = 0;
      ReadOnly(path, &s);
      return s;
    });
    Counts counts;
    std::uint64_t read = 0;
    double open = 1e30;
    double engine = Best(repeat, [&] {
      counts = Counts();
      double s = 0;
      double o = 0;
      if (!EngineAlone(path, &counts, &read, &s, &o)) return 1e30;
      open = std::min(open, o);
      return s;
    });
    double mkv = -1;
    double ffm = -1;
    if (processes) {
      mkv = Best(3, [&] { return ProcessSeconds({mkvsplit, "frames", path, "--quiet"}); });
      ffm = Best(3, [&] {
        return ProcessSeconds(
            {"ffmpeg", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "null", "-"});
      });
    }
    std::printf("%-18s %7.1f %8.4f %8.4f %8.4f %8.4f %6.2f %6.2f %7llu %8.1f | %8.4f %8.4f %7.1f\n",
                name, static_cast<double>(fileBytes) / 1e6, readOnly, base, engine, open,
                engine / base, engine / readOnly, static_cast<unsigned long long>(counts.frames),
                counts.frames ? engine * 1e9 / static_cast<double>(counts.frames) : 0.0, mkv, ffm,
                mkv > 0 ? ffm / mkv : 0.0);
  }
  return 0;
}
