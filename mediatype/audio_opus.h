// The audio builder of Opus (a row of the audio builder's table). Internal to mediatype/.
#pragma once

#include "mediatype/builders.h"

// Format tag 0x704F (WAVE_FORMAT_OPUS) in the WAVEFORMATEX mt already holds: 48000 Hz (Opus
// always decodes at 48 kHz), the track's channels, and the OpusHead record as the extra bytes:
// CodecPrivate as it is, or, without one, a 19-byte OpusHead of mapping family 0 made from the
// channels, CodecDelay (as the pre-skip, in 48 kHz samples) and the sampling frequency. E_FAIL
// without CodecPrivate for more than two channels (family 0 has no channel mapping for them) or
// none, and for a CodecPrivate that is no sound OpusHead (too short, another major version, no
// channel, a channel mapping that is missing, cut short or names streams that are not there),
// with a trace line naming the fault.
HRESULT BuildOpusAudioType(const TrackSettings& track, const BuildContext& context, CMediaTypeData* mt);
