#include "mediatype/audio_opus.h"

#include <cstring>

#include "mediatype/text_match.h"
#include "platform/os/trace.h"
#include "platform/com/formats.h"
#include "platform/com/uuids.h"

using namespace mediatype_detail;

namespace {

constexpr std::uint32_t kOpusTag = 0x704F;
constexpr std::uint32_t kOpusRate = 48000;
constexpr std::size_t kOpusHeadSize = 19;

// What is wrong with an OpusHead (the Ogg Opus identification header, which a Matroska Opus
// track stores as its CodecPrivate), or null when it is sound: the magic, a major version of 0,
// at least one channel, and the channel mapping the family needs. Family 0 is mono or stereo
// without a table; family 3 carries a demixing matrix after the stream and coupled-stream
// counts; every other family a table of one byte per channel there, each entry a decoded
// stream's channel or 255 (silence).
const char* OpusHeadFault(const BYTE* head, std::size_t size) {
  if (size < kOpusHeadSize || std::memcmp(head, "OpusHead", 8) != 0) return "is shorter than 19 bytes or lacks its magic";
  if ((head[8] & 0xF0) != 0) return "has a major version this splitter does not know";
  const std::uint32_t channels = head[9];
  const std::uint32_t family = head[18];
  if (channels == 0) return "has no channel";
  if (family == 0) return channels <= 2 ? nullptr : "has more than two channels without a channel mapping";
  if (family == 1 && channels > 8) return "has more than eight channels in mapping family 1";
  if (size < kOpusHeadSize + 2) return "has its channel mapping cut short";
  const std::uint32_t streams = head[19];
  const std::uint32_t coupled = head[20];
  if (streams == 0 || coupled > streams || streams + coupled > 255) return "claims impossible stream counts";
  if (family == 3) {
    // The projection family (ambisonics) carries a demixing matrix of 16-bit entries, one per
    // channel and decoded stream, instead of a table.
    const std::size_t matrix = 2 * static_cast<std::size_t>(channels) * (streams + coupled);
    return size < kOpusHeadSize + 2 + matrix ? "has its demixing matrix cut short" : nullptr;
  }
  if (size < kOpusHeadSize + 2 + channels) return "has its channel mapping table cut short";
  for (std::uint32_t i = 0; i < channels; ++i) {
    const std::uint32_t entry = head[kOpusHeadSize + 2 + i];
    if (entry != 255 && entry >= streams + coupled) return "maps a channel to a stream that is not there";
  }
  return nullptr;
}

}  // namespace

HRESULT BuildOpusAudioType(const TrackSettings& track, const BuildContext& context, CMediaTypeData* mt) {
  constexpr std::size_t kWfx = sizeof(WAVEFORMATEX);
  const PrivateData cp(track);
  const std::uint32_t channels = static_cast<std::uint16_t>(track.Channels);
  BYTE head[kOpusHeadSize] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1};
  const BYTE* extra = cp.data;
  std::size_t extraSize = cp.size;
  if (cp.size != 0) {
    if (const char* fault = OpusHeadFault(cp.data, cp.size)) {
      if (!context.quiet) {
        Trace(3, "MKVSplitter 0x%x Opus track refused: its OpusHead %s", TraceAddress(context.filter), fault);
      }
      return E_FAIL;
    }
  } else {
    if (channels == 0 || channels > 2) return E_FAIL;
    const std::uint64_t preSkip = track.CodecDelay / 1000 * kOpusRate / 1000000;
    head[9] = static_cast<BYTE>(channels);
    PutLe16(head + 10, preSkip > 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(preSkip));
    PutLe32(head + 12, TruncateToU32(track.SamplingFrequency));
    // Output gain 0 and mapping family 0 stay zero.
    extra = head;
    extraSize = kOpusHeadSize;
  }
  HRESULT hr = mt->ResizeFormat(kWfx + extraSize);
  if (FAILED(hr)) return hr;
  BYTE* f = mt->format();
  PutLe16(f + offsetof(WAVEFORMATEX, wFormatTag), kOpusTag);
  mt->subtype = MEDIASUBTYPE_OPUS;
  PutLe32(f + offsetof(WAVEFORMATEX, nSamplesPerSec), kOpusRate);
  const std::uint32_t blockAlign = GetLe16(f + offsetof(WAVEFORMATEX, nBlockAlign));
  PutLe32(f + offsetof(WAVEFORMATEX, nAvgBytesPerSec), blockAlign * kOpusRate);
  PutLe16(f + offsetof(WAVEFORMATEX, cbSize), static_cast<std::uint32_t>(extraSize));
  std::memcpy(f + kWfx, extra, extraSize);
  return S_OK;
}
