// The trace threshold of the engine's per-block lines.
//
// Lines are written with Trace (mediatype/trace.h), which forwards them to the module's trace
// service once one is connected. TraceLevel is the threshold that service gives for the module:
// messages of a higher level are not written. It is 0 until the module sets it, so that every
// per-block line of the data path costs one comparison and its arguments are never formatted.
// Safe on any thread.
#pragma once

#include <atomic>

#include "mediatype/trace.h"
#include "platform/com/types.h"

namespace nvtrace {
extern std::atomic<ULONG> g_traceLevel;
}  // namespace nvtrace

inline ULONG TraceLevel() { return nvtrace::g_traceLevel.load(std::memory_order_relaxed); }
void SetTraceLevel(ULONG level);

// True when a message of this level is to be written (level not above the threshold).
inline bool TraceWanted(ULONG level) { return level <= TraceLevel(); }
