/*
 * One table, kChildren, drives the defaults, the parsing and the ID lookup of the Info element,
 * and the Duration it yields becomes a 100 ns count through a saturating conversion.
 */
#include "matroska/segment_info.h"

#include <cmath>
#include <limits>

CSegmentInfo::CSegmentInfo() : CBaseElement(MkvId::Info) { ApplyDefaults(*this, kChildren); }

HRESULT CSegmentInfo::Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                            std::uint64_t /*position*/, std::uint64_t* /*needed*/,
                            std::uint64_t* consumed) {
  return LeafParseLoop(*this, kChildren, data, available, size, consumed, LeafEnd::CheckComplete);
}

int CSegmentInfo::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

// NaN already fails the first comparison; isfinite is what rejects positive infinity.
bool CSegmentInfo::HasDuration() const { return m_duration > 0.0 && std::isfinite(m_duration); }

std::int64_t CSegmentInfo::StreamLength() const {
  if (!HasDuration()) return 0;
  // Duration 5000 at scale 1000000 gives 50000000, which is 5 seconds.
  return TruncateToInt64(m_duration * static_cast<double>(TimecodeScale()) / 100.0);
}

std::int64_t TruncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double below it converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // Strict, unlike the upper test: -2^63 itself fits in the result type, +2^63 does not.
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}
