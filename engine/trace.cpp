/*
 * Holds the trace threshold, with relaxed ordering because it guards nothing else.
 */
#include "engine/trace.h"

namespace nvtrace {
std::atomic<ULONG> g_traceLevel{0};
}  // namespace nvtrace

void SetTraceLevel(ULONG level) { nvtrace::g_traceLevel.store(level, std::memory_order_relaxed); }
