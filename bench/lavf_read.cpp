// The libavformat peer: the distribution's demuxer reading a file the way a player's source does.
//
//   nv_bench_lavf FILE            open (no stream probing), read every packet, close
//   nv_bench_lavf FILE --open     open and close only
//
// Prints the packets and their bytes on stdout. The exit status is 0 when the file opened.
extern "C" {
#include <libavformat/avformat.h>
}

#include <cinttypes>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nv_bench_lavf FILE [--open]\n");
    return 2;
  }
  const bool openOnly = argc > 2 && !std::strcmp(argv[2], "--open");
  av_log_set_level(AV_LOG_ERROR);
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
