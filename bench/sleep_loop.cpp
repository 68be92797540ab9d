// The reader's pauses alone: one 1 ms sleep per 64 KiB chunk of the file, as the splitter's reading
// thread pauses before every chunk it reads, and nothing else. Its CPU is the part of a play's CPU
// that the pauses cost on this machine (the sleep system call and the two context switches).
//
//   nv_bench_sleep FILE [CHUNKS]   one sleep per 64 KiB of FILE (or CHUNKS sleeps when given)
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nv_bench_sleep FILE [CHUNKS]\n");
    return 2;
  }
  struct stat info {};
  if (::stat(argv[1], &info) != 0) {
    std::fprintf(stderr, "nv_bench_sleep: cannot open %s\n", argv[1]);
    return 1;
  }
  const unsigned long long chunks = argc > 2 ? std::strtoull(argv[2], nullptr, 10)
                                             : (static_cast<unsigned long long>(info.st_size) + 0xFFFF) / 0x10000;
  for (unsigned long long i = 0; i < chunks; ++i) {
    timespec delay{0, 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
  }
  std::printf("%llu sleeps\n", chunks);
  return 0;
}
