// The diagnostic trace: the one trace call of the whole module, and its threshold.
//
// Trace(level, format, ...) forwards the line to the sink the module connects with SetTraceSink
// (its trace service, which applies its own level threshold and does the formatting); until a
// sink is connected, and after it is disconnected with SetTraceSink(nullptr), it does nothing.
// Lines begin "MKVSplitter 0x%x " with the low 32 bits of the writing object's address
// (TraceAddress).
//
// TraceLevel is the threshold the service gives for the module: messages of a higher level are
// not written. It is 0 until the module sets it with SetTraceLevel, so that every per-block line
// of the data path, guarded by TraceWanted, costs one comparison and its arguments are never
// formatted.
//
// Safe on any thread; the sink must be too. Header and one source file without dependencies
// beyond the standard library, so that the engine and the media-type builders use it as well as
// the filter and the module.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "platform/com/types.h"

using TraceSink = void (*)(ULONG level, const char* format, va_list args);

void SetTraceSink(TraceSink sink);

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Trace(ULONG level, const char* format, ...);

// The value a "0x%x" placeholder receives for an object's address.
inline unsigned TraceAddress(const void* object) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object));
}

namespace nvtrace {
extern std::atomic<ULONG> g_traceLevel;
}  // namespace nvtrace

inline ULONG TraceLevel() { return nvtrace::g_traceLevel.load(std::memory_order_relaxed); }
void SetTraceLevel(ULONG level);

// True when a message of this level is to be written (level not above the threshold).
inline bool TraceWanted(ULONG level) { return level <= TraceLevel(); }
