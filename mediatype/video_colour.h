// What a renderer reads besides the picture: the colour description and the interlacing of a
// video track, in the fields the platform gives them in a VIDEOINFOHEADER2 (dwControlFlags with
// the extended-format bits, dwInterlaceFlags). Internal to mediatype/. Pure functions of the
// track's settings.
#pragma once

#include <cstdint>

#include "mediatype/builders.h"

// dwControlFlags: AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT and, above the low byte, the
// extended format: chroma siting (bits 8-11), nominal range (12-14), transfer matrix (15-17),
// lighting (18-21, left unknown), primaries (22-26), transfer function (27-31), translated from
// the Colour element's codes; for HEVC without a Colour element, the video signal type of the
// hvcC's sequence parameter set. 0 when neither names anything the fields can say.
std::uint32_t VideoColourControlFlags(const TrackSettings& track);

// dwInterlaceFlags: 0 for progressive or undetermined pictures; for interlaced ones
// AMINTERLACE_IsInterlaced with both fields in each sample (FieldPatBothRegular, bob or weave)
// and Field1First unless the bottom field comes first (FieldOrder 6, and 14: the bottom field
// stored first, as the muxers write it). Interlacing comes from FlagInterlaced and FieldOrder; where FlagInterlaced leaves it undetermined, an H.264 track's sequence
// parameter set decides (frame_mbs_only_flag 0: interlaced, top field first).
std::uint32_t VideoFieldInterlaceFlags(const TrackSettings& track);

// The extended-format codes of the Colour element's values (the fields above, unshifted); 0 for
// unspecified or unknown values. Exposed for the tests.
std::uint32_t DxvaPrimaries(std::uint64_t primaries);
std::uint32_t DxvaTransferFunction(std::uint64_t transfer);
std::uint32_t DxvaTransferMatrix(std::uint64_t matrix);
std::uint32_t DxvaNominalRange(std::uint64_t range);
std::uint32_t DxvaChromaSiting(std::uint64_t horizontal, std::uint64_t vertical);

// Whether an H.264 sequence parameter set (the NAL unit's bytes, its one-byte header first,
// emulation-prevention bytes included) codes fields: frame_mbs_only_flag 0. False for a set that
// cannot be read. Reads nothing outside [sps, sps + size).
bool H264SpsCodesFields(const BYTE* sps, std::size_t size);
