// The libavformat peer: the distribution's demuxer reading a file the way a player's source does.
//
//   nv_bench_lavf FILE            open (no stream probing), read every packet, close
//   nv_bench_lavf FILE --open     open and close only
//   nv_bench_lavf FILE --first-sample MS
//                                 over slow storage: the file read through an AVIOContext whose
//                                 every read (64 KiB requests) waits MS milliseconds first; the
//                                 time from the open to a packet of every stream, and the reads
//
// Prints the packets and their bytes on stdout. The exit status is 0 when the file opened.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The file behind an AVIOContext, each read waiting for the latency first.
struct SlowFile {
  int fd = -1;
  std::int64_t position = 0;
  std::int64_t length = 0;
  int latencyMs = 0;
  int reads = 0;
};

int SlowRead(void* opaque, std::uint8_t* buffer, int size) {
  auto* file = static_cast<SlowFile*>(opaque);
  std::this_thread::sleep_for(std::chrono::milliseconds(file->latencyMs));
  ++file->reads;
  const ssize_t n = ::pread(file->fd, buffer, static_cast<size_t>(size), file->position);
  if (n <= 0) return AVERROR_EOF;
  file->position += n;
  return static_cast<int>(n);
}

std::int64_t SlowSeek(void* opaque, std::int64_t offset, int whence) {
  auto* file = static_cast<SlowFile*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return file->length;
    case SEEK_SET:
      file->position = offset;
      break;
    case SEEK_CUR:
      file->position += offset;
      break;
    case SEEK_END:
      file->position = file->length + offset;
      break;
    default:
      return -1;
  }
  return file->position;
}

int FirstSample(const char* path, int latencyMs) {
  SlowFile file;
  file.fd = ::open(path, O_RDONLY);
  if (file.fd < 0) return 1;
  file.length = ::lseek(file.fd, 0, SEEK_END);
  file.latencyMs = latencyMs;
  const auto start = std::chrono::steady_clock::now();
  constexpr int kBuffer = 65536;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
  AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &file, &SlowRead, nullptr, &SlowSeek);
  AVFormatContext* context = avformat_alloc_context();
  context->pb = io;
  if (avformat_open_input(&context, nullptr, av_find_input_format("matroska"), nullptr) < 0) {
    std::fprintf(stderr, "nv_bench_lavf: cannot open %s\n", path);
    return 1;
  }
  std::vector<bool> seen(context->nb_streams, false);
  unsigned missing = context->nb_streams;
  AVPacket* packet = av_packet_alloc();
  while (missing > 0 && av_read_frame(context, packet) >= 0) {
    const auto index = static_cast<unsigned>(packet->stream_index);
    if (index < seen.size() && !seen[index]) {
      seen[index] = true;
      --missing;
    }
    av_packet_unref(packet);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("libavformat first_sample_ms=%.1f reads=%d streams=%u latency_ms=%d\n", ms, file.reads,
              context->nb_streams, latencyMs);
  av_packet_free(&packet);
  avformat_close_input(&context);
  av_freep(&io->buffer);
  avio_context_free(&io);
  ::close(file.fd);
  return missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nv_bench_lavf FILE [--open | --first-sample MS]\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  if (argc > 3 && !std::strcmp(argv[2], "--first-sample")) return FirstSample(argv[1], std::atoi(argv[3]));
  const bool openOnly = argc > 2 && !std::strcmp(argv[2], "--open");
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, argv[1], nullptr, nullptr) < 0) {
    std::fprintf(stderr, "nv_bench_lavf: cannot open %s\n", argv[1]);
    return 1;
  }
  std::uint64_t packets = 0, bytes = 0;
  if (!openOnly) {
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
      ++packets;
      bytes += static_cast<std::uint64_t>(packet->size);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  std::printf("%u streams, %" PRIu64 " packets, %" PRIu64 " bytes\n", context->nb_streams, packets, bytes);
  avformat_close_input(&context);
  return 0;
}
