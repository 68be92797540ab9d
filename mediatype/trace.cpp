#include "mediatype/trace.h"

#include <atomic>

namespace {
std::atomic<TraceSink> g_sink{nullptr};
}  // namespace

void SetTraceSink(TraceSink sink) { g_sink.store(sink, std::memory_order_release); }

void Trace(ULONG level, const char* format, ...) {
  TraceSink sink = g_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  va_list args;
  va_start(args, format);
  sink(level, format, args);
  va_end(args);
}
