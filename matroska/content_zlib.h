// zlib content compression (ContentCompAlgo 0): the encoding queries on a track and the inflater
// that undoes it.
//
// A track's frames are compressed when one of its ContentEncodings has compression type 0, scope
// bit 1 and algorithm 0; its CodecPrivate when scope bit 2 is set too. The track entry inflates
// a compressed CodecPrivate once, when its parse completes (CTrackEntry::Parse), so that codec
// identification and the media-type builders see the plain record. Frames are inflated by
// whoever copies them out of the block: the output pin straight into its sample buffer, the seek
// scan into its own buffer for the frame classifier, mkvsplit frames into a scratch buffer.
//
// Each stream is a complete zlib stream (header, deflate data, Adler-32), as mkvmerge writes it.
// Without the system zlib (a toolchain that has none), ZlibAvailable() is false, such tracks are
// not supported and every inflate fails with E_NOTIMPL.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

class CTrackEntry;
class ValueBuffer;

inline constexpr std::uint64_t CONTENT_COMP_ZLIB = 0;

// Flag of IMkvOutputPin::DeliverBlock's encoding argument: the frames are zlib streams.
inline constexpr DWORD kBlockFramesZlib = 1;

// The failure of an inflate that would write past its buffer (the Win32 "insufficient buffer"
// code as an HRESULT).
inline constexpr HRESULT kInflateTooLarge = static_cast<HRESULT>(0x8007007Au);

bool ZlibAvailable();

// True when the track's frames are zlib-compressed (see above). False for a null track.
bool HasZlibFrames(const CTrackEntry* track);
// True when the track's CodecPrivate is zlib-compressed.
bool HasZlibCodecPrivate(const CTrackEntry* track);

// The most a compressed CodecPrivate may inflate to.
inline constexpr std::uint64_t kMaxInflatedCodecPrivate = 16u << 20;

// One inflate state, reused for every stream (reset, never reallocated after the first use).
// Not thread-safe: one user at a time.
class CZlibInflater {
 public:
  CZlibInflater();
  ~CZlibInflater();
  CZlibInflater(const CZlibInflater&) = delete;
  CZlibInflater& operator=(const CZlibInflater&) = delete;

  // Inflates the zlib stream src[0, srcLength) into dst[0, capacity); *written = the bytes out.
  //   S_OK                the whole stream, *written bytes
  //   kInflateTooLarge    it inflates to more than capacity bytes (*written = capacity)
  //   E_FAIL              damaged or cut short (nothing past dst + capacity is ever written)
  //   E_OUTOFMEMORY       the inflate state could not be made
  //   E_NOTIMPL           built without zlib
  //   E_POINTER           null src (with srcLength > 0), dst (with capacity > 0) or written
  HRESULT Inflate(const BYTE* src, std::uint64_t srcLength, BYTE* dst, std::uint64_t capacity,
                  std::uint64_t* written);

 private:
  void* m_stream = nullptr;  // z_stream, made on first use
};

// Inflates src into *out (replacing its contents), growing the attempt from 4 x srcLength up to
// maxSize bytes. S_OK; kInflateTooLarge past maxSize; the failures of Inflate; on failure
// *out is unchanged.
HRESULT InflateToBuffer(CZlibInflater* inflater, const BYTE* src, std::uint64_t srcLength,
                        std::uint64_t maxSize, ValueBuffer* out);
