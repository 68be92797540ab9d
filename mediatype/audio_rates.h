// The byte rate and block align of compressed audio, read from the head of the track's first
// frame. The WAVEFORMATEX of a compressed track cannot take them from the Audio element (that
// describes the decoded samples); the frame headers of AC-3, E-AC-3, DTS and MPEG audio state
// them. Everything here reads only the bytes it is given and never more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/hresult.h"

// The first bytes of a block's first frame: the block payload's head (payload, length bytes at
// hand, the block's flags) with its lacing header stepped over and the track's header-stripping
// prefix (prefix, prefixLength; null for none) put back in front, written to out (at most
// capacity bytes). Returns the bytes written: 0 when the lacing header does not end within the
// bytes at hand.
std::size_t FirstFrameHead(const BYTE* payload, std::uint64_t length, BYTE flags, const BYTE* prefix,
                           std::uint64_t prefixLength, BYTE* out, std::size_t capacity);

enum class FrameRateCodec { Ac3, Eac3, Dts, MpegAudio };

// The rates a frame header of codec at frame (length bytes) gives: true with *bytesPerSec and
// *blockAlign (a whole frame's size where every frame of the stream has it, else 1) set; false
// (nothing written) when the bytes do not hold a whole, valid header or the header names no
// fixed rate (MPEG free format).
bool FrameHeaderRates(FrameRateCodec codec, const BYTE* frame, std::size_t length,
                      std::uint32_t* bytesPerSec, std::uint32_t* blockAlign);
