// Reserving, committing and releasing page memory: mmap and mprotect on Linux, VirtualAlloc on Windows.
#include "platform/os/memory.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Rounds byte counts to whole pages and hands them to the system, keeping no record of its own.
// ReserveMemory yields the base pointer the other two functions take, and a range must be
// committed before it is touched. On Linux, ReleaseMemory rebuilds the mapped length from the byte
// count first asked for, so the caller has to keep that count.
std::size_t PageSize() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<std::size_t>(info.dwPageSize);
#else
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
#endif
}

std::size_t RoundUp(std::size_t bytes, std::size_t page) { return (bytes + page - 1) / page * page; }

}  // namespace

void* ReserveMemory(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  const std::size_t page = PageSize();
  // Keeps the sum inside RoundUp from wrapping round to a tiny size.
  if (bytes > SIZE_MAX - page) return nullptr;
  const std::size_t rounded = RoundUp(bytes, page);
#ifdef _WIN32
  return VirtualAlloc(nullptr, rounded, MEM_RESERVE, PAGE_NOACCESS);
#else
  void* p = ::mmap(nullptr, rounded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
  // test for null.
  return p == MAP_FAILED ? nullptr : p;
#endif
}

bool CommitMemory(void* reservation, std::size_t offset, std::size_t bytes) {
  if (reservation == nullptr) return false;
  if (bytes == 0) return true;
  const std::size_t page = PageSize();
  const std::size_t first = offset / page * page;
  // With 4096-byte pages, offset 5000 and 4000 bytes give first 4096 and length 12288 - 4096 =
  // 8192, the two pages touched.
  const std::size_t length = RoundUp(offset + bytes, page) - first;
  char* start = static_cast<char*>(reservation) + first;
#ifdef _WIN32
  return VirtualAlloc(start, length, MEM_COMMIT, PAGE_READWRITE) != nullptr;
#else
  return ::mprotect(start, length, PROT_READ | PROT_WRITE) == 0;
#endif
}

void ReleaseMemory(void* reservation, std::size_t reservedBytes) {
  if (reservation == nullptr) return;
#ifdef _WIN32
  (void)reservedBytes;
  // MEM_RELEASE demands size 0 and frees the whole reservation.
  VirtualFree(reservation, 0, MEM_RELEASE);
#else
  ::munmap(reservation, RoundUp(reservedBytes, PageSize()));
#endif
}
