// The open of a file with the distribution's libwebm, through its callback parser's public API:
// the head (EBML header, SeekHead, Info, Tracks) up to the start of the first Cluster (its
// Timecode), then a jump to the Cues the SeekHead names and their cue points, as a player that
// opens a file with the library does before it streams. It prints what it found, so a run can be
// compared with mkvsplit info.
//
//   nv_bench_webm FILE [--repeat N]   with --repeat: the open N times in the process, timed
//   nv_bench_webm FILE --latency MS   over slow storage: the file read in requests of 64 KiB,
//                                     each waiting MS milliseconds first; the open's time and
//                                     reads (it stops at the first Cluster's Timecode, before
//                                     any block: a first sample takes at least one read more)
#include <webm/callback.h>
#include <webm/reader.h>
#include <webm/status.h>
#include <webm/webm_parser.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// A reader over a stdio stream that can be moved to another position between parses.
class SeekableReader : public webm::Reader {
 public:
  explicit SeekableReader(std::FILE* file) : m_file(file) {}

  webm::Status Read(std::size_t num_to_read, std::uint8_t* buffer, std::uint64_t* num_actually_read) override {
    if (g_latencyMs > 0) return SlowRead(num_to_read, buffer, num_actually_read);
    *num_actually_read = std::fread(buffer, 1, num_to_read, m_file);
    m_position += *num_actually_read;
    if (*num_actually_read == num_to_read) return webm::Status(webm::Status::kOkCompleted);
    if (*num_actually_read > 0) return webm::Status(webm::Status::kOkPartial);
    return webm::Status(webm::Status::kEndOfFile);
  }

  webm::Status Skip(std::uint64_t num_to_skip, std::uint64_t* num_actually_skipped) override {
    if (g_latencyMs > 0) {
      *num_actually_skipped = num_to_skip;
      m_position += num_to_skip;
      return webm::Status(webm::Status::kOkCompleted);
    }
    if (std::fseek(m_file, static_cast<long>(num_to_skip), SEEK_CUR) != 0) {
      *num_actually_skipped = 0;
      return webm::Status(webm::Status::kEndOfFile);
    }
    *num_actually_skipped = num_to_skip;
    m_position += num_to_skip;
    return webm::Status(webm::Status::kOkCompleted);
  }

  std::uint64_t Position() const override { return m_position; }

  bool MoveTo(std::uint64_t position) {
    if (std::fseek(m_file, static_cast<long>(position), SEEK_SET) != 0) return false;
    m_position = position;
    return true;
  }

  // With a latency: the requests made of the file.
  static inline int g_latencyMs = 0;
  int requests = 0;

 private:
  // Served from a block of 64 KiB read at once where it holds the bytes, else a new block (or,
  // for more than a block, one request of its own) after the latency.
  webm::Status SlowRead(std::size_t num_to_read, std::uint8_t* buffer, std::uint64_t* num_actually_read) {
    constexpr std::uint64_t kBlock = 65536;
    *num_actually_read = 0;
    while (*num_actually_read < num_to_read) {
      const std::uint64_t want = num_to_read - *num_actually_read;
      if (m_position < m_blockStart || m_position >= m_blockStart + m_block.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_latencyMs));
        ++requests;
        if (want > kBlock) {
          const ssize_t n = ::pread(::fileno(m_file), buffer + *num_actually_read, want, static_cast<off_t>(m_position));
          if (n <= 0) break;
          *num_actually_read += static_cast<std::uint64_t>(n);
          m_position += static_cast<std::uint64_t>(n);
          continue;
        }
        m_block.resize(kBlock);
        const ssize_t n = ::pread(::fileno(m_file), m_block.data(), kBlock, static_cast<off_t>(m_position));
        if (n <= 0) {
          m_block.clear();
          break;
        }
        m_block.resize(static_cast<std::size_t>(n));
        m_blockStart = m_position;
      }
      const std::uint64_t offset = m_position - m_blockStart;
      const std::uint64_t take = std::min<std::uint64_t>(want, m_block.size() - offset);
      std::memcpy(buffer + *num_actually_read, m_block.data() + offset, take);
      *num_actually_read += take;
      m_position += take;
    }
    if (*num_actually_read == num_to_read) return webm::Status(webm::Status::kOkCompleted);
    if (*num_actually_read > 0) return webm::Status(webm::Status::kOkPartial);
    return webm::Status(webm::Status::kEndOfFile);
  }

  std::vector<std::uint8_t> m_block;
  std::uint64_t m_blockStart = 0;

  std::FILE* m_file;
  std::uint64_t m_position = 0;
};

// Collects what an open needs and stops the parse (kWouldBlock, which can be resumed) at the
// first Cluster's first block and at the first element after the Cues.
class OpenCallback : public webm::Callback {
 public:
  webm::Status OnSegmentBegin(const webm::ElementMetadata& metadata, webm::Action* action) override {
    segmentData = metadata.position + metadata.header_size;
    *action = webm::Action::kRead;
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnElementBegin(const webm::ElementMetadata& metadata, webm::Action* action) override {
    *action = webm::Action::kRead;
    if (metadata.id == webm::Id::kCues) cuesEnd = metadata.position + metadata.header_size + metadata.size;
    if (cuesEnd != 0 && metadata.position >= cuesEnd) return webm::Status(webm::Status::kWouldBlock);
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnSeek(const webm::ElementMetadata&, const webm::Seek& seek) override {
    if (seek.id.value() == webm::Id::kCues && cuesPosition == 0) cuesPosition = segmentData + seek.position.value();
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnInfo(const webm::ElementMetadata&, const webm::Info& info) override {
    timecodeScale = info.timecode_scale.value();
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnTrackEntry(const webm::ElementMetadata&, const webm::TrackEntry&) override {
    ++tracks;
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnClusterBegin(const webm::ElementMetadata& metadata, const webm::Cluster& cluster,
                              webm::Action* action) override {
    *action = webm::Action::kSkip;
    if (firstCluster != 0) return webm::Status(webm::Status::kOkCompleted);
    firstCluster = metadata.position;
    firstTimecode = cluster.timecode.value();
    return webm::Status(webm::Status::kWouldBlock);
  }

  webm::Status OnCuePoint(const webm::ElementMetadata&, const webm::CuePoint&) override {
    ++cuePoints;
    return webm::Status(webm::Status::kOkCompleted);
  }

  std::uint64_t segmentData = 0, cuesPosition = 0, cuesEnd = 0, timecodeScale = 0;
  std::uint64_t firstCluster = 0, firstTimecode = 0, tracks = 0, cuePoints = 0;
};

// One open of the file; 0, or 1 with the failure printed. Prints what it found when print is set
// (and, *requests given, the requests made there).
int OpenOnce(const char* path, bool print, int* requests = nullptr) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "nv_bench_webm: cannot open %s\n", path);
    return 1;
  }
  SeekableReader reader(file);
  OpenCallback callback;
  webm::WebmParser parser;
  webm::Status status = parser.Feed(&callback, &reader);
  if (status.code != webm::Status::kWouldBlock || callback.firstCluster == 0) {
    std::fprintf(stderr, "nv_bench_webm: the head of %s did not parse (%d)\n", path, static_cast<int>(status.code));
    std::fclose(file);
    return 1;
  }
  if (callback.cuesPosition != 0 && reader.MoveTo(callback.cuesPosition)) {
    parser.DidSeek();
    status = parser.Feed(&callback, &reader);
    if (!status.completed_ok() && status.code != webm::Status::kWouldBlock &&
        status.code != webm::Status::kEndOfFile) {
      std::fprintf(stderr, "nv_bench_webm: the Cues of %s did not parse (%d)\n", path, static_cast<int>(status.code));
      std::fclose(file);
      return 1;
    }
  }
  if (requests != nullptr) *requests = reader.requests;
  if (print) {
    std::printf("tracks=%" PRIu64 " timecode_scale=%" PRIu64 " first_cluster=%" PRIu64 " timecode=%" PRIu64
                " cues=%" PRIu64 " cue_points=%" PRIu64 "\n",
                callback.tracks, callback.timecodeScale, callback.firstCluster, callback.firstTimecode,
                callback.cuesPosition, callback.cuePoints);
  }
  std::fclose(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nv_bench_webm FILE [--repeat N]\n");
    return 2;
  }
  if (argc >= 4 && !std::strcmp(argv[2], "--latency")) {
    SeekableReader::g_latencyMs = std::max(0, std::atoi(argv[3]));
    int requests = 0;
    const auto start = std::chrono::steady_clock::now();
    const int failed = OpenOnce(argv[1], false, &requests);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (failed) return 1;
    std::printf("libwebm open_ms=%.1f reads=%d latency_ms=%d (before the first block)\n", ms, requests,
                SeekableReader::g_latencyMs);
    return 0;
  }
  if (argc < 4 || std::strcmp(argv[2], "--repeat") != 0) return OpenOnce(argv[1], true);
  // Repeated inside the process, timed one by one, as nv_bench_open times ours.
  const int repeat = std::max(1, std::atoi(argv[3]));
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (OpenOnce(argv[1], false) != 0) return 1;
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("libwebm median_us=%.1f min_us=%.1f runs=%zu\n", times[times.size() / 2], times.front(), times.size());
  return 0;
}
