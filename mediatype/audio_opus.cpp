/*
 * Completes an audio type whose WAVEFORMATEX the caller has already filled. The extra bytes are
 * chosen first, so a track refused for its channel count leaves mt untouched; then the block is
 * resized and its tag, rates and cbSize are rewritten around them.
 */
#include "mediatype/audio_opus.h"

#include <cstring>

#include "mediatype/text_match.h"
#include "platform/com/formats.h"
#include "platform/com/uuids.h"

using namespace mediatype_detail;

namespace {

constexpr std::uint32_t kOpusTag = 0x704F;
constexpr std::uint32_t kOpusRate = 48000;
constexpr std::size_t kOpusHeadSize = 19;

}  // namespace

HRESULT BuildOpusAudioType(const TrackSettings& track, CMediaTypeData* mt) {
  constexpr std::size_t kWfx = sizeof(WAVEFORMATEX);
  const PrivateData cp(track);
  const std::uint32_t channels = static_cast<std::uint16_t>(track.Channels);
  BYTE head[kOpusHeadSize] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1};
  const BYTE* extra = cp.data;
  std::size_t extraSize = cp.size;
  if (cp.size == 0) {
    if (channels == 0 || channels > 2) return E_FAIL;
    // Dividing by 1000 first keeps the product within 64 bits for longer delays. A CodecDelay of
    // 6500000 ns becomes 6500 us, then 6500 * 48000 / 1000000 = 312 samples.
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
  // nBlockAlign stays as the caller set it; a value of 4 gives 192000 bytes per second.
  const std::uint32_t blockAlign = GetLe16(f + offsetof(WAVEFORMATEX, nBlockAlign));
  PutLe32(f + offsetof(WAVEFORMATEX, nAvgBytesPerSec), blockAlign * kOpusRate);
  PutLe16(f + offsetof(WAVEFORMATEX, cbSize), static_cast<std::uint32_t>(extraSize));
  std::memcpy(f + kWfx, extra, extraSize);
  return S_OK;
}
