// CRefTime: a REFERENCE_TIME (signed count of 100 ns) with millisecond helpers.
#pragma once

#include "platform/com/types.h"

inline constexpr LONGLONG MILLISECONDS_TO_100NS = 10000;
inline constexpr LONGLONG UNITS = 10000000;  // 100 ns units per second

class CRefTime {
 public:
  REFERENCE_TIME m_time = 0;

  constexpr CRefTime() = default;
  // From milliseconds.
  constexpr explicit CRefTime(LONG msecs) : m_time(msecs * MILLISECONDS_TO_100NS) {}
  constexpr CRefTime(REFERENCE_TIME rt) : m_time(rt) {}

  constexpr operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(REFERENCE_TIME rt) {
    m_time = rt;
    return *this;
  }
  CRefTime& operator+=(REFERENCE_TIME rt) {
    m_time += rt;
    return *this;
  }
  CRefTime& operator-=(REFERENCE_TIME rt) {
    m_time -= rt;
    return *this;
  }
  // Whole milliseconds, truncated toward zero.
  constexpr LONG Millisecs() const { return static_cast<LONG>(m_time / MILLISECONDS_TO_100NS); }
  constexpr LONGLONG GetUnits() const { return m_time; }
};
