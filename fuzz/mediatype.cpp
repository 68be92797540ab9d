// Builds the media types of tracks the input describes, hands them to a checking pin double and
// describes them. The first byte chooses the mode:
//   even  one track made from the input: byte 1 picks a CodecID from the table below (0xFF: the
//         next byte gives the length of a CodecID taken from the input), then 40 bytes of
//         settings (sizes, frame rate, sampling frequency, channels, bit depth, duration, flags),
//         the rest is CodecPrivate, held in a block of exactly its size
//   odd   the rest is opened as a file with the engine; every track of every Tracks element
// Aborts on a result code the builders may not give, on a result that breaks the hand-over
// contract, or when the refusal check disagrees with the builder.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/byte_source.h"
#include "engine/engine.h"
#include "host/memory_reader.h"
#include "matroska/tracks.h"
#include "mediatype/audio_rates.h"
#include "mediatype/builders.h"
#include "mediatype/describe.h"

namespace {

const char* const kCodecIds[] = {
    "V_MPEG4/ISO/AVC", "V_MPEG4/ISO/ASP", "V_MS/VFW/FOURCC", "V_REAL/RV40", "V_REAL/RV", "V_DIRAC", "V_MPEG2",
    "V_MPEG1", "V_VP8", "V_THEORA", "A_AAC", "A_AAC/MPEG4/LC/SBR", "A_AAC/MPEG2/MAIN", "A_AAC/MPEG4/HE",
    "A_EAC3", "A_WAVPACK4", "A_AC3", "A_PCM/INT/LIT", "A_PCM/FLOAT/IEEE", "A_REAL/COOK", "A_REAL/", "A_FLAC",
    "A_VORBIS", "A_MPEG/L3", "A_MPEG/L2", "A_TRUEHD", "A_MS/ACM", "A_DTS", "A_TTA1", "A_OPUS", "S_TEXT/UTF8",
    "S_TEXT/ASCII", "S_TEXT/SSA", "S_TEXT/ASS", "S_TEXT/SSF", "S_TEXT/USF", "S_VOBSUB", "S_HDMV/PGS", "S_DVBSUB",
    "V_VP9", "V_MPEGH/ISO/HEVC", "V_AV1", "S_TEXT/WEBVTT", "D_WEBVTT/SUBTITLES", "D_WEBVTT/CAPTIONS",
};

class CCheckingSink : public CMediaTypeSink {
 public:
  HRESULT CreatePin(const AM_MEDIA_TYPE& mt, const WCHAR* name) override {
    if (name == nullptr) std::abort();
    Check(mt);
    return S_OK;
  }
  HRESULT AddMediaType(const AM_MEDIA_TYPE& mt) override {
    Check(mt);
    return S_OK;
  }
  void ClearMediaTypes() override {}
  void SetPinAttributes(const PinAttributes& a) override {
    if (a.bufferSize <= 0 || a.bufferCount <= 0) std::abort();
  }
  void ReplaceVideoInspector(VideoInspectorKind) override {}
  HRESULT SetVideoPictureInfo(const VideoPictureInfo& info) override {
    picture = info;
    hasPicture = true;
    return S_OK;
  }

  static void Check(const AM_MEDIA_TYPE& mt) {
    if ((mt.cbFormat == 0) != (mt.pbFormat == nullptr)) std::abort();
    // Touch every byte, so that a block shorter than it claims is caught.
    volatile BYTE sum = 0;
    for (ULONG i = 0; i < mt.cbFormat; ++i) sum = static_cast<BYTE>(sum + mt.pbFormat[i]);
  }

  VideoPictureInfo picture = {};
  bool hasPicture = false;
};

void BuildAndCheck(const TrackSettings& track, CCheckingSink* sink) {
  BuildContext context;
  context.pictureInfo = sink->hasPicture ? &sink->picture : nullptr;
  CTrackMediaTypes types;
  const HRESULT hr = BuildTrackTypes(track, context, &types);
  if (hr != S_OK && hr != E_FAIL && hr != E_OUTOFMEMORY) std::abort();
  const HRESULT check = CheckMediaTypes(track);
  if (hr != E_OUTOFMEMORY && check != hr) std::abort();
  if (FAILED(hr)) {
    if (types.count != 0) std::abort();
    return;
  }
  if (types.count < 1 || types.count > CTrackMediaTypes::kMaxTypes || types.pinName == nullptr) std::abort();
  const HRESULT handed = HandMediaTypesToPin(types, true, sink);
  if (handed != S_OK && !(handed == E_OUTOFMEMORY && types.laterFailure == E_OUTOFMEMORY)) std::abort();
  std::string text;
  DescribeOptions options;
  options.verbose = true;
  DescribeTrackMediaTypes(types, options, &text);
  options.json = true;
  DescribeTrackMediaTypes(types, options, &text);
}

std::uint64_t Read64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
std::uint32_t Read32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
double ReadDouble(const std::uint8_t* p) {
  double v = 0;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

void FuzzOneTrack(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  std::string codecId;
  std::size_t at = 2;
  const std::size_t table = sizeof(kCodecIds) / sizeof(kCodecIds[0]);
  if (data[1] == 0xFF) {
    if (size < 3) return;
    const std::size_t length = std::min<std::size_t>(data[2], size - 3);
    codecId.assign(reinterpret_cast<const char*>(data + 3), length);
    at = 3 + length;
  } else {
    codecId = kCodecIds[data[1] % table];
  }
  constexpr std::size_t kSettings = 40;
  if (size - at < kSettings) return;
  const std::uint8_t* s = data + at;
  at += kSettings;

  TrackSettings track;
  const char kind = codecId.empty() ? 0 : codecId[0];
  track.TrackType = kind == 'V' ? 1 : kind == 'A' ? 2 : kind == 'S' ? 0x11 : s[0];
  track.TrackNumber = 1;
  track.hasVideo = (s[1] & 1) != 0;
  track.hasAudio = (s[1] & 2) != 0;
  const bool hasPrivate = (s[1] & 4) == 0;
  // Small and huge sizes both matter (area thresholds, 32-bit truncation).
  track.PixelWidth = (s[1] & 8) ? Read32(s + 2) : static_cast<std::uint64_t>(Read32(s + 2)) << 16;
  track.PixelHeight = Read32(s + 6) & 0xFFFF;
  track.DisplayWidth = s[10];
  track.DisplayHeight = s[11];
  track.FrameRate = ReadDouble(s + 12);
  track.SamplingFrequency = ReadDouble(s + 20);
  track.Channels = s[28];
  track.BitDepth = s[29];
  track.DefaultDuration = Read64(s + 30) >> (s[38] & 63);
  track.CodecDelay = Read64(s + 30) >> (s[39] & 63);  // the Opus pre-skip without OpusHead
  // Interlacing and colour from bits and bytes the fields above use too.
  static constexpr std::uint64_t kFieldOrders[] = {1, 2, 6, 9, 14, 0, 3, 255};
  track.FlagInterlaced = s[1] >> 6;
  track.FieldOrder = kFieldOrders[((s[1] >> 4) & 3) | ((s[38] & 0x40) >> 4)];
  track.ColourSpace = Read32(s + 6);
  CColour colour;
  if (s[1] & 0x10) {
    colour.m_bPresent = true;
    colour.m_primaries = s[10];
    colour.m_transferCharacteristics = s[11];
    colour.m_matrixCoefficients = s[28];
    colour.m_range = s[29];
    colour.m_chromaSitingHorz = s[38] & 3;
    colour.m_chromaSitingVert = (s[38] >> 2) & 3;
    track.Colour = &colour;
  }

  std::unique_ptr<char[]> id(new char[codecId.size() + 1]);
  std::memcpy(id.get(), codecId.c_str(), codecId.size() + 1);
  track.CodecID = id.get();
  track.CodecIDLength = codecId.size();
  const std::size_t privateSize = size - at;
  std::unique_ptr<BYTE[]> codecPrivate(hasPrivate ? new BYTE[privateSize == 0 ? 1 : privateSize] : nullptr);
  if (hasPrivate) {
    if (privateSize != 0) std::memcpy(codecPrivate.get(), data + at, privateSize);
    track.CodecPrivate = codecPrivate.get();
    track.CodecPrivateLength = privateSize;
  }

  // The same bytes are the head of the track's first frame; the frame readers also read them
  // from a buffer of exactly their size, so that a read past them is caught.
  track.FirstFrameLength = std::min(privateSize, sizeof(track.FirstFrame));
  if (track.FirstFrameLength != 0) std::memcpy(track.FirstFrame, data + at, track.FirstFrameLength);
  {
    std::unique_ptr<BYTE[]> frame(new BYTE[privateSize == 0 ? 1 : privateSize]);
    if (privateSize != 0) std::memcpy(frame.get(), data + at, privateSize);
    BYTE head[TrackSettings::kFirstFrameBytes];
    const std::size_t headLength = FirstFrameHead(frame.get(), privateSize, s[0], s + 2, s[1] & 7, head, sizeof(head));
    if (headLength > sizeof(head)) std::abort();
    for (FrameRateCodec codec : {FrameRateCodec::Ac3, FrameRateCodec::Eac3, FrameRateCodec::Dts, FrameRateCodec::MpegAudio}) {
      std::uint32_t bytesPerSec = 0;
      std::uint32_t blockAlign = 0;
      FrameHeaderRates(codec, frame.get(), privateSize, &bytesPerSec, &blockAlign);
    }
  }

  CCheckingSink sink;
  sink.hasPicture = (s[39] & 1) != 0;
  BuildAndCheck(track, &sink);
}

class FuzzHost : public IMkvEngineHost {
 public:
  CByteSource* GetByteSource() override { return source; }
  double GetPlaybackRate() override { return 1.0; }
  CByteSource* source = nullptr;
};

void FuzzFile(const std::uint8_t* data, std::size_t size) {
  CMemoryReader* reader = CMemoryReader::CreateView(data, size, MemoryReaderOptions());
  if (reader == nullptr) return;
  FuzzHost host;
  host.source = new CByteSource(reader);
  reader->Release();
  HRESULT hr = S_OK;
  auto engine = std::make_unique<CMkvElementParser>(&host, &hr);
  if (hr == S_OK && engine->Open() == S_OK && engine->m_pSegment != nullptr) {
    CCheckingSink sink;  // keeps the picture record of the last video track, as the filter does
    for (const CTracks* tracks : engine->m_pSegment->m_tracksList) {
      for (const CTrackEntry* entry : tracks->m_entries) {
        TrackSettings settings;
        if (GetTrackSettings(entry, &settings) != S_OK) std::abort();
        BuildAndCheck(settings, &sink);
        if (CheckTrackMediaTypes(entry) != CheckMediaTypes(settings)) std::abort();
      }
    }
  }
  engine.reset();
  delete host.source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    FuzzFile(data + 1, size - 1);
  } else {
    FuzzOneTrack(data, size);
  }
  return 0;
}
