// The diagnostic trace call of the stream-description code.
//
// Trace(level, format, ...) forwards the line to the sink the module connects with SetTraceSink
// (its trace service, which applies its own level threshold and does the formatting); until a
// sink is connected, and after it is disconnected with SetTraceSink(nullptr), it does nothing.
// Lines begin "MKVSplitter 0x%x " with the low 32 bits of the writing object's address
// (TraceAddress). Safe on any thread; the sink must be too.
#pragma once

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
