// Runs the block record (header and lacing) and the Tracks, Cluster and BlockGroup elements over
// arbitrary bytes. The input's first byte picks what the rest is parsed as. Aborts on a result
// code the parsers may not return, on a consumed count past the data, and on frames that would
// reach past their block; every byte a track hands out (CodecID, CodecPrivate, header-stripping
// prefix) is read so that the sanitizer checks it lies inside its buffer.
#include <cstdint>
#include <cstdlib>

#include "matroska/cluster.h"
#include "matroska/codec_id.h"
#include "matroska/tracks.h"

namespace {

void Check(HRESULT hr) {
  if (hr == S_OK || hr == S_FALSE || hr == E_FAIL || hr == E_POINTER || hr == E_OUTOFMEMORY ||
      hr == E_UNEXPECTED) {
    return;
  }
  std::abort();
}

volatile BYTE g_sink;

void Touch(const BYTE* data, std::uint64_t length) {
  BYTE x = 0;
  for (std::uint64_t i = 0; i < length; ++i) x ^= data[i];
  g_sink = x;
}

void Touch(const ValueBuffer* buffer) {
  if (buffer && !buffer->empty()) Touch(buffer->data(), buffer->length() + 1);  // with its zero
}

void RunBlock(const BYTE* data, std::uint64_t size) {
  CSimpleBlock block;
  std::uint64_t header = 0;
  HRESULT hr = block.ParseBlockHeader(data, size, size, 0, &header);
  Check(hr);
  if (hr != S_OK) return;
  if (header < 4 || header > 11 || header > size) std::abort();
  std::uint64_t laceHeader = 0;
  hr = block.ParseLacing(data + header, size - header, size - header, header, &laceHeader);
  Check(hr);
  if (hr != S_OK) {
    if (!block.FrameSizes().Empty()) std::abort();
    return;
  }
  const std::uint32_t count = block.FrameCount();
  if (count < 1 || count > FrameSizeList::kCapacity) std::abort();
  std::uint64_t end = header + laceHeader;
  for (std::uint64_t frameSize : block.FrameSizes()) {
    if (frameSize > size - end) std::abort();
    end += frameSize;
  }
  Touch(data + header + laceHeader, end - header - laceHeader);
}

void RunTracks(const BYTE* data, std::uint64_t size) {
  CTracks tracks;
  std::uint64_t consumed = 0;
  HRESULT hr = tracks.Parse(data, size, size, 0, nullptr, &consumed);
  Check(hr);
  if (consumed > size) std::abort();
  for (const CTrackEntry* track : tracks.m_entries) {
    if (track->TrackNumber() == 0 || track->TrackUID() == 0 || track->TrackType() == 0 ||
        !track->CodecId() || track->CodecId()->length() == 0) {
      std::abort();
    }
    Touch(track->CodecId());
    Touch(track->CodecPrivate());
    Touch(track->Name());
    Touch(&track->Language());
    std::uint64_t codec = track->Codec();
    Check(IdentifyCodec(track, &codec));
    if (CodecValueName(codec) == nullptr) std::abort();
    HasSupportedEncodings(track);
    const BYTE* prefix = nullptr;
    std::uint64_t length = 0;
    hr = GetHeaderStripping(track, &prefix, &length);
    Check(hr);
    if (hr == S_OK) Touch(prefix, length);
  }
}

template <class T>
void RunElement(const BYTE* data, std::uint64_t size) {
  T element;
  std::uint64_t consumed = 0;
  HRESULT hr = element.Parse(data, size, size, 0, nullptr, &consumed);
  Check(hr);
  if (consumed > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const BYTE* rest = data + 1;
  const std::uint64_t left = size - 1;
  switch (data[0] % 4) {
    case 0:
      RunBlock(rest, left);
      break;
    case 1:
      RunTracks(rest, left);
      break;
    case 2:
      RunElement<CCluster>(rest, left);
      break;
    default:
      RunElement<CBlockGroup>(rest, left);
      break;
  }
  return 0;
}
