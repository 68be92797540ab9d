// The trace call, its sink and its threshold.
#include "platform/os/trace.h"

namespace {
// The sink as an address: function-pointer types may carry calling-convention attributes that a
// template argument cannot hold.
std::atomic<std::uintptr_t> g_sink{0};
}  // namespace

namespace nvtrace {
std::atomic<ULONG> g_traceLevel{0};
}  // namespace nvtrace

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

void SetTraceLevel(ULONG level) { nvtrace::g_traceLevel.store(level, std::memory_order_relaxed); }
