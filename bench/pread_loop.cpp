// The plain read: pread in 64 KiB chunks into a reused buffer and one memcpy of every byte into a
// second one, the least any reader of the file pays.
//
//   nv_bench_pread FILE [BYTES]   the first BYTES of the file (default: all of it)
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nv_bench_pread FILE [BYTES]\n");
    return 2;
  }
  const std::uint64_t limit = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : UINT64_MAX;
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "nv_bench_pread: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<char> chunk(0x10000), copy(0x10000);
  std::uint64_t total = 0;
  unsigned sum = 0;
  while (total < limit) {
    const std::uint64_t want = limit - total < chunk.size() ? limit - total : chunk.size();
    const ssize_t n = ::pread(fd, chunk.data(), want, static_cast<off_t>(total));
    if (n <= 0) break;
    std::memcpy(copy.data(), chunk.data(), static_cast<std::size_t>(n));
    sum += static_cast<unsigned char>(copy[static_cast<std::size_t>(n) - 1]);
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  std::printf("%" PRIu64 " bytes (%u)\n", total, sum);
  return 0;
}
