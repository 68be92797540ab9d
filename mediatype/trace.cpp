#include "mediatype/trace.h"

#include <atomic>

namespace {
// The sink as an address: function-pointer types may carry calling-convention attributes that a
// template argument cannot hold.
std::atomic<std::uintptr_t> g_sink{0};
}  // namespace

void SetTraceSink(TraceSink sink) {
  g_sink.store(reinterpret_cast<std::uintptr_t>(sink), std::memory_order_release);
}

void Trace(ULONG level, const char* format, ...) {
  const std::uintptr_t address = g_sink.load(std::memory_order_acquire);
  if (address == 0) return;
  va_list args;
  va_start(args, format);
  reinterpret_cast<TraceSink>(address)(level, format, args);
  va_end(args);
}
