// Track settings, golden format blocks and a trace recorder for the media-type builder tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mediatype/builders.h"
#include "platform/os/trace.h"

namespace mttest {

using Bytes = std::vector<BYTE>;

// "01 64 00 28" → bytes.
inline Bytes Hex(const char* text) {
  // Characters that are not hex digits are skipped without ending a pair, so "1 2" gives the
  // single byte 0x12. A lone last digit is dropped.
  Bytes out;
  unsigned value = 0;
  int digits = 0;
  // The loop has no condition of its own; it ends at the terminator, which is not a digit and so
  // adds nothing.
  for (const char* p = text;; ++p) {
    const char c = *p;
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d >= 0) {
      value = value * 16 + static_cast<unsigned>(d);
      if (++digits == 2) {
        out.push_back(static_cast<BYTE>(value));
        value = 0;
        digits = 0;
      }
    }
    if (c == 0) break;
  }
  return out;
}

// The length comes from strlen, so the result ends before the first zero byte.
inline Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// The track of a test: CodecID and CodecPrivate owned here, the other values in settings.
// CodecPrivate is held in a heap block of exactly its size, so that a read past it is caught
// by AddressSanitizer.
struct Track {
  std::string codecId;
  Bytes codecPrivate;
  // Tells a CodecPrivate that is present but empty from one that is absent.
  bool hasPrivate = false;
  TrackSettings settings;

  Track(const char* id, std::uint64_t trackType) : codecId(id) {
    settings.TrackType = trackType;
    settings.TrackNumber = 1;
  }
  Track& Private(Bytes bytes) {
    codecPrivate = std::move(bytes);
    hasPrivate = true;
    return *this;
  }
  Track& Picture(std::uint64_t width, std::uint64_t height) {
    settings.hasVideo = true;
    settings.PixelWidth = width;
    settings.PixelHeight = height;
    return *this;
  }
  // Does not set hasVideo; Picture does that.
  Track& Display(std::uint64_t width, std::uint64_t height) {
    settings.DisplayWidth = width;
    settings.DisplayHeight = height;
    return *this;
  }
  Track& Sound(double rate, std::uint64_t channels, std::uint64_t bits) {
    settings.hasAudio = true;
    settings.SamplingFrequency = rate;
    settings.Channels = channels;
    settings.BitDepth = bits;
    return *this;
  }
  // Reallocates both blocks on each call, so settings copied from an earlier call hold dangling
  // pointers. The Track must outlive the use of the result.
  const TrackSettings& Get() {
    // An empty CodecPrivate gets a non-null pointer with length 0, an absent one a null pointer.
    m_private.reset(hasPrivate ? new BYTE[codecPrivate.size() + (codecPrivate.empty() ? 1 : 0)] : nullptr);
    if (hasPrivate && !codecPrivate.empty()) std::memcpy(m_private.get(), codecPrivate.data(), codecPrivate.size());
    // Copied without a terminator, so a reader has to go by CodecIDLength.
    m_id.reset(new char[codecId.size()]);
    std::memcpy(m_id.get(), codecId.data(), codecId.size());
    settings.CodecID = codecId.empty() ? nullptr : m_id.get();
    settings.CodecIDLength = codecId.size();
    settings.CodecPrivate = m_private.get();
    settings.CodecPrivateLength = codecPrivate.size();
    return settings;
  }

 private:
  std::unique_ptr<BYTE[]> m_private;
  std::unique_ptr<char[]> m_id;
};

// A zeroed block with little-endian fields written at the given offsets.
class Golden {
 public:
  explicit Golden(std::size_t size) : m_bytes(size, 0) {}
  Golden& U16(std::size_t at, std::uint32_t v) { return Put(at, v, 2); }
  Golden& U32(std::size_t at, std::uint32_t v) { return Put(at, v, 4); }
  Golden& U64(std::size_t at, std::uint64_t v) { return Put(at, v, 8); }
  // Not bounds-checked, unlike the integer writers, whose at() throws past the end. The block must
  // be sized for the data beforehand.
  Golden& At(std::size_t at, const Bytes& bytes) {
    if (!bytes.empty()) std::memcpy(m_bytes.data() + at, bytes.data(), bytes.size());
    return *this;
  }
  const Bytes& bytes() const { return m_bytes; }

 private:
  Golden& Put(std::size_t at, std::uint64_t v, int n) {
    // The lowest byte goes first, and bits beyond n bytes are dropped.
    for (int i = 0; i < n; ++i) m_bytes.at(at + i) = static_cast<BYTE>(v >> (8 * i));
    return *this;
  }
  Bytes m_bytes;
};

inline Bytes FormatOf(const CMediaTypeData& type) {
  return type.format() == nullptr ? Bytes() : Bytes(type.format(), type.format() + type.formatSize());
}

inline std::uint32_t Le32(const CMediaTypeData& type, std::size_t at) {
  // The marker value makes a block that is too short fail the comparison instead of being read
  // past its end.
  return at + 4 <= type.formatSize() ? GetLe32(type.format() + at) : 0xDEADBEEF;
}

// Collects the trace lines written while it lives.
class TraceRecorder {
 public:
  // The sink and the list are shared by the whole process, so recorders must not overlap: the
  // first one destroyed removes the sink for both.
  TraceRecorder() {
    Lines().clear();
    SetTraceSink(&Record);
  }
  ~TraceRecorder() { SetTraceSink(nullptr); }
  // Static because the sink is a plain function without access to a recorder object.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }

 private:
  static void Record(ULONG level, const char* format, va_list args) {
    char line[512];
    // Cuts messages to 511 characters.
    std::vsnprintf(line, sizeof(line), format, args);
    Lines().push_back(std::to_string(level) + " " + line);
  }
};

}  // namespace mttest
