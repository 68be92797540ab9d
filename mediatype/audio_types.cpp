// Audio media types. Every type starts as a WAVEFORMATEX filled from the Audio element; the
// first four characters of the CodecID pick a family of the table below, and within the family
// the first row whose CodecID substring is present decides the rest. A family without a matching
// row keeps the plain WAVEFORMATEX; a CodecID of no family is refused.

#include <cmath>
#include <cstring>
#include <utility>

#include "mediatype/builders.h"
#include "mediatype/audio_opus.h"
#include "mediatype/audio_rates.h"
#include "mediatype/text_match.h"
#include "platform/com/formats.h"
#include "platform/com/uuids.h"
#include "platform/os/trace.h"

using namespace mediatype_detail;

namespace {

constexpr std::size_t kWfx = sizeof(WAVEFORMATEX);  // 18
constexpr std::size_t kVorbisFormatSize = 24;
constexpr ULONG kAudioSampleSize = 256000;
constexpr std::uint32_t kFourCCAlac = 0x63616C61;  // 'alac'

// The speakers of 1 to 8 channels in the order Matroska stores them when the file says nothing
// else (the WAVE order); 0 (no assignment) beyond.
std::uint32_t DefaultChannelMask(std::uint32_t channels) {
  static constexpr std::uint32_t kMasks[] = {
      0x4,    // FC
      0x3,    // FL FR
      0x7,    // FL FR FC
      0x107,  // FL FR FC BC
      0x37,   // FL FR FC BL BR
      0x3F,   // FL FR FC LFE BL BR
      0x70F,  // FL FR FC LFE BC SL SR
      0x63F,  // FL FR FC LFE BL BR SL SR
  };
  return channels >= 1 && channels <= 8 ? kMasks[channels - 1] : 0;
}

// The Audio element values as the WAVEFORMATEX holds them.
struct AudioValues {
  std::uint32_t channels;  // 16-bit field
  std::uint32_t samplesPerSec;
  std::uint32_t bitDepth;  // the full low 32 bits, for the Vorbis header block

  explicit AudioValues(const TrackSettings& track)
      : channels(static_cast<std::uint16_t>(track.Channels)),
        samplesPerSec(TruncateToU32(track.SamplingFrequency)),
        bitDepth(Low32(track.BitDepth)) {}
};

void SetTag(CMediaTypeData* mt, std::uint32_t tag) {
  PutLe16(mt->format() + offsetof(WAVEFORMATEX, wFormatTag), tag);
  mt->subtype = GuidFromFourCC(tag);
}

// cbSize = n and CodecPrivate copied after the WAVEFORMATEX.
HRESULT AppendPrivate(const TrackSettings& track, CMediaTypeData* mt) {
  const PrivateData cp(track);
  HRESULT hr = mt->ResizeFormat(kWfx + cp.size);
  if (FAILED(hr)) return hr;
  PutLe16(mt->format() + offsetof(WAVEFORMATEX, cbSize), cp.size);
  if (cp.size != 0) std::memcpy(mt->format() + kWfx, cp.data, cp.size);
  return S_OK;
}

HRESULT TagWithPrivate(const TrackSettings& track, CMediaTypeData* mt, std::uint32_t tag) {
  SetTag(mt, tag);
  return AppendPrivate(track, mt);
}

// TTA: a decoder needs the stream's TTA1 header, which Matroska does not store: its 22 bytes
// (signature, format 1, channels, bits, rate, length in samples, and the header's CRC-32) are the
// extra bytes. The length comes from the Segment's duration; without one no header is written.
HRESULT BuildTta(const TrackSettings& track, CMediaTypeData* mt) {
  SetTag(mt, 0x77A1);
  if (track.SegmentDuration <= 0.0) return S_OK;
  const AudioValues audio(track);
  const double samples = std::floor(track.SegmentDuration * audio.samplesPerSec / 1e9 + 0.5);
  constexpr std::size_t kHeader = 22;
  HRESULT hr = mt->ResizeFormat(kWfx + kHeader);
  if (FAILED(hr)) return hr;
  BYTE* h = mt->format() + kWfx;
  std::memcpy(h, "TTA1", 4);
  PutLe16(h + 4, 1);
  PutLe16(h + 6, audio.channels);
  PutLe16(h + 8, static_cast<std::uint16_t>(track.BitDepth));
  PutLe32(h + 10, audio.samplesPerSec);
  PutLe32(h + 14, samples >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(samples));
  std::uint32_t crc = 0xFFFFFFFFu;  // the CRC-32 of the 18 bytes before it, as TTA files carry it
  for (std::size_t i = 0; i < 18; ++i) {
    crc ^= h[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  PutLe32(h + 18, ~crc);
  PutLe16(mt->format() + offsetof(WAVEFORMATEX, cbSize), kHeader);
  return S_OK;
}

// The AAC sampling-frequency table; rates outside it are written with index 4.
std::uint32_t AacFrequencyIndex(std::uint32_t rate) {
  static constexpr std::uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                             24000, 22050, 16000, 12000, 11025, 8000};
  for (std::uint32_t i = 0; i < sizeof(kRates) / sizeof(kRates[0]); ++i) {
    if (kRates[i] == rate) return i;
  }
  return 4;
}

// "A_AAC/..." IDs: the AudioSpecificConfig is built from the profile the ID names (CodecPrivate
// is not used). SBR signals its extension explicitly and doubles the output rate.
HRESULT BuildAacFromProfile(const TrackSettings& track, CMediaTypeData* mt) {
  int profile;
  if (CodecIdContains(track, "/MAIN")) {
    profile = 0;
  } else if (CodecIdContains(track, "/SBR")) {
    profile = -1;
  } else if (CodecIdContains(track, "/LC")) {
    profile = 1;
  } else if (CodecIdContains(track, "/SSR")) {
    profile = 2;
  } else if (CodecIdContains(track, "/LTP")) {
    profile = 3;
  } else {
    return E_FAIL;
  }
  HRESULT hr = mt->ResizeFormat(kWfx + 5);
  if (FAILED(hr)) return hr;
  SetTag(mt, 0x00FF);
  BYTE* f = mt->format();
  const std::uint32_t channels = GetLe16(f + offsetof(WAVEFORMATEX, nChannels));
  const std::uint32_t rate = GetLe32(f + offsetof(WAVEFORMATEX, nSamplesPerSec));
  const std::uint32_t objectType = static_cast<std::uint32_t>(profile < 0 ? -profile : profile) + 1;
  const std::uint32_t config =
      ((objectType << 11) | (AacFrequencyIndex(rate) << 7) | (channels << 3)) & 0xFFFF;
  f[kWfx] = static_cast<BYTE>(config >> 8);
  f[kWfx + 1] = static_cast<BYTE>(config);
  PutLe16(f + offsetof(WAVEFORMATEX, cbSize), 2);
  if (profile == -1) {
    const std::uint32_t extensionIndex = AacFrequencyIndex(rate * 2);
    f[kWfx + 2] = 0x56;
    f[kWfx + 3] = 0xE5;
    f[kWfx + 4] = static_cast<BYTE>((extensionIndex << 3) | 0x80);
    PutLe16(f + offsetof(WAVEFORMATEX, cbSize), 5);
    PutLe32(f + offsetof(WAVEFORMATEX, nSamplesPerSec), rate * 2);
    PutLe32(f + offsetof(WAVEFORMATEX, nAvgBytesPerSec), GetLe32(f + offsetof(WAVEFORMATEX, nAvgBytesPerSec)) * 2);
  }
  return S_OK;
}

HRESULT BuildVorbisBlock(const AudioValues& audio, CMediaTypeData* mt) {
  HRESULT hr = mt->AllocateFormat(kVorbisFormatSize);
  if (FAILED(hr)) return hr;
  mt->subtype = MEDIASUBTYPE_Vorbis;
  mt->formattype = FORMAT_VorbisFormat;
  BYTE* f = mt->format();
  PutLe16(f, audio.channels);
  PutLe32(f + 4, audio.samplesPerSec);
  PutLe32(f + 8, 0xFFFFFFFFu);
  PutLe32(f + 12, 0xFFFFFFFFu);
  PutLe32(f + 16, 0xFFFFFFFFu);
  return S_OK;
}

HRESULT BuildAcm(const TrackSettings& track, CMediaTypeData* mt) {
  const PrivateData cp(track);
  // The block becomes CodecPrivate itself; shorter than a WAVEFORMATEX it would describe fields
  // that are not there, so such a track is refused.
  if (cp.size < kWfx) return E_FAIL;
  HRESULT hr = mt->SetFormat(cp.data, cp.size);
  if (FAILED(hr)) return hr;
  mt->subtype = GuidFromFourCC(cp.Le16At(offsetof(WAVEFORMATEX, wFormatTag)));
  return S_OK;
}

HRESULT BuildRealAudio(const TrackSettings& track, CMediaTypeData* mt) {
  const auto* id = reinterpret_cast<const BYTE*>(track.CodecID);
  mt->subtype = GuidFromFourCC(GetLe32(id + 7));
  mt->bTemporalCompression = TRUE;
  return AppendPrivate(track, mt);
}

// PCM: a WAVEFORMATEXTENSIBLE for more than two channels or more than 16 bits, as renderers
// need the valid bits and the speaker of each channel there; a plain WAVEFORMATEX otherwise.
// Samples take whole bytes (a 20-bit sample fills 3). Big-endian PCM is offered as little-endian
// PCM: the pin reverses the bytes of each sample as it copies the frame (pin.swapBytes).
HRESULT BuildPcm(const TrackSettings& track, CMediaTypeData* mt, std::uint32_t tag, bool bigEndian,
                 PinAttributes* pin) {
  const AudioValues audio(track);
  const std::uint32_t bits = static_cast<std::uint16_t>(track.BitDepth);
  const std::uint32_t containerBytes = (bits + 7) / 8;
  if (bigEndian) {
    // Only whole-byte samples of up to 64 bits can be turned around; 8-bit samples need nothing.
    if (bits == 0 || bits > 64 || bits % 8 != 0) return E_FAIL;
    if (containerBytes > 1) pin->swapBytes = containerBytes;
  }
  SetTag(mt, tag);
  if (audio.channels <= 2 && bits <= 16) return S_OK;
  HRESULT hr = mt->ResizeFormat(sizeof(WAVEFORMATEXTENSIBLE));
  if (FAILED(hr)) return hr;
  BYTE* f = mt->format();
  const std::uint32_t blockAlign = static_cast<std::uint16_t>(audio.channels * containerBytes);
  PutLe16(f + offsetof(WAVEFORMATEX, wFormatTag), WAVE_FORMAT_EXTENSIBLE);
  PutLe16(f + offsetof(WAVEFORMATEX, wBitsPerSample), containerBytes * 8);
  PutLe16(f + offsetof(WAVEFORMATEX, nBlockAlign), blockAlign);
  PutLe32(f + offsetof(WAVEFORMATEX, nAvgBytesPerSec), blockAlign * audio.samplesPerSec);
  PutLe16(f + offsetof(WAVEFORMATEX, cbSize), sizeof(WAVEFORMATEXTENSIBLE) - kWfx);
  PutLe16(f + offsetof(WAVEFORMATEXTENSIBLE, Samples), bits);
  PutLe32(f + offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask), DefaultChannelMask(audio.channels));
  // The KSDATAFORMAT_SUBTYPE_ GUID of a format tag is the tag's own subtype GUID.
  const GUID subFormat = GuidFromFourCC(tag);
  std::memcpy(f + offsetof(WAVEFORMATEXTENSIBLE, SubFormat), &subFormat, sizeof(GUID));
  return S_OK;
}

// ALAC: the FOURCC 'alac' with the magic cookie (CodecPrivate) as the extra bytes.
HRESULT BuildAlac(const TrackSettings& track, CMediaTypeData* mt) {
  HRESULT hr = AppendPrivate(track, mt);
  if (FAILED(hr)) return hr;
  mt->subtype = GuidFromFourCC(kFourCCAlac);
  PutLe16(mt->format() + offsetof(WAVEFORMATEX, wFormatTag), kFourCCAlac & 0xFFFF);
  return S_OK;
}

// Compressed frames: the WAVEFORMATEX's byte rate and block align are not those of PCM. The
// byte rate is not known without a frame (0, unknown); a frame is the unit a decoder takes.
void ClearPcmRates(CMediaTypeData* mt) {
  PutLe32(mt->format() + offsetof(WAVEFORMATEX, nAvgBytesPerSec), 0);
  PutLe16(mt->format() + offsetof(WAVEFORMATEX, nBlockAlign), 1);
}

// Codecs whose frame headers state the stream's rate: the byte rate and block align the first
// frame's header gives, else those of ClearPcmRates. AAC is not among them: its frames are of
// any size and Matroska stores them raw (no ADTS header), so its byte rate stays unknown.
void SetFrameRates(const TrackSettings& track, FrameRateCodec codec, CMediaTypeData* mt) {
  ClearPcmRates(mt);
  std::uint32_t bytesPerSec = 0;
  std::uint32_t blockAlign = 0;
  if (!FrameHeaderRates(codec, track.FirstFrame, track.FirstFrameLength, &bytesPerSec, &blockAlign)) return;
  if (blockAlign > 0xFFFF) blockAlign = 1;
  PutLe32(mt->format() + offsetof(WAVEFORMATEX, nAvgBytesPerSec), bytesPerSec);
  PutLe16(mt->format() + offsetof(WAVEFORMATEX, nBlockAlign), blockAlign);
}

enum class AudioCodec {
  AacProfile, AacConfig, Eac3, WavPack, Ac3, PcmInt, PcmFloat, PcmBig, Real, Flac, Vorbis, Mp3, Mp2,
  TrueHd, Acm, Dts, Tta, Opus, Alac,
};

struct AudioCodecRow {
  const char* family;    // the first four characters of the CodecID
  const char* contains;  // CodecID substring
  AudioCodec codec;
};

constexpr AudioCodecRow kAudioCodecs[] = {
    {"A_AA", "A_AAC/", AudioCodec::AacProfile},
    {"A_AA", "A_AAC", AudioCodec::AacConfig},
    {"A_EA", "A_EAC3", AudioCodec::Eac3},
    {"A_WA", "A_WAVPACK4", AudioCodec::WavPack},
    {"A_AC", "A_AC3", AudioCodec::Ac3},
    {"A_PC", "A_PCM/INT/LIT", AudioCodec::PcmInt},
    {"A_PC", "A_PCM/FLOAT/IEEE", AudioCodec::PcmFloat},
    {"A_PC", "A_PCM/INT/BIG", AudioCodec::PcmBig},
    {"A_RE", "A_REAL/", AudioCodec::Real},
    {"A_FL", "A_FLAC", AudioCodec::Flac},
    {"A_VO", "A_VORBIS", AudioCodec::Vorbis},
    {"A_MP", "A_MPEG/L3", AudioCodec::Mp3},
    {"A_MP", "A_MPEG/L2", AudioCodec::Mp2},
    {"A_TR", "A_TRUEHD", AudioCodec::TrueHd},
    {"A_MS", "A_MS/ACM", AudioCodec::Acm},
    {"A_DT", "A_DTS", AudioCodec::Dts},
    {"A_TT", "A_TTA1", AudioCodec::Tta},
    {"A_OP", "A_OPUS", AudioCodec::Opus},
    {"A_AL", "A_ALAC", AudioCodec::Alac},
};

HRESULT BuildCodec(AudioCodec codec, const TrackSettings& track, const AudioValues& audio, const BuildContext& context,
                   CMediaTypeData* mt, PinAttributes* pin) {
  switch (codec) {
    case AudioCodec::AacProfile: ClearPcmRates(mt); return BuildAacFromProfile(track, mt);
    case AudioCodec::AacConfig: ClearPcmRates(mt); return TagWithPrivate(track, mt, 0x00FF);
    case AudioCodec::Eac3: SetFrameRates(track, FrameRateCodec::Eac3, mt); mt->subtype = MEDIASUBTYPE_DOLBY_DDPLUS; return S_OK;
    case AudioCodec::WavPack: return TagWithPrivate(track, mt, 0x5756);
    case AudioCodec::Ac3: SetFrameRates(track, FrameRateCodec::Ac3, mt); SetTag(mt, 0x2000); return S_OK;
    case AudioCodec::PcmInt: return BuildPcm(track, mt, WAVE_FORMAT_PCM, false, pin);
    case AudioCodec::PcmFloat: return BuildPcm(track, mt, WAVE_FORMAT_IEEE_FLOAT, false, pin);
    case AudioCodec::PcmBig: return BuildPcm(track, mt, WAVE_FORMAT_PCM, true, pin);
    case AudioCodec::Alac: return BuildAlac(track, mt);
    case AudioCodec::Real: return BuildRealAudio(track, mt);
    case AudioCodec::Flac: return TagWithPrivate(track, mt, 0xF1AC);
    case AudioCodec::Vorbis: return BuildVorbisBlock(audio, mt);
    case AudioCodec::Mp3: SetFrameRates(track, FrameRateCodec::MpegAudio, mt); SetTag(mt, 0x0055); return S_OK;
    case AudioCodec::Mp2: SetFrameRates(track, FrameRateCodec::MpegAudio, mt); SetTag(mt, 0x0050); return S_OK;
    case AudioCodec::TrueHd: mt->subtype = MEDIASUBTYPE_DOLBY_TRUEHD; return S_OK;
    case AudioCodec::Acm: return BuildAcm(track, mt);
    case AudioCodec::Dts: SetFrameRates(track, FrameRateCodec::Dts, mt); SetTag(mt, 0x2001); return S_OK;
    case AudioCodec::Tta: return BuildTta(track, mt);
    case AudioCodec::Opus: return BuildOpusAudioType(track, context, mt);
  }
  return E_UNEXPECTED;
}

// The type the pin is created with.
HRESULT BuildFirstAudioType(const TrackSettings& track, const BuildContext& context, CMediaTypeData* mt,
                            PinAttributes* pin) {
  const AudioValues audio(track);
  mt->majortype = MEDIATYPE_Audio;
  mt->formattype = FORMAT_WaveFormatEx;
  mt->bFixedSizeSamples = TRUE;
  mt->bTemporalCompression = FALSE;
  mt->lSampleSize = kAudioSampleSize;
  HRESULT hr = mt->AllocateFormat(kWfx);
  if (FAILED(hr)) return hr;
  BYTE* f = mt->format();
  const std::uint32_t bits = static_cast<std::uint16_t>(track.BitDepth);
  const std::uint32_t blockAlign = static_cast<std::uint16_t>(audio.channels * bits / 8);
  PutLe16(f + offsetof(WAVEFORMATEX, nChannels), audio.channels);
  PutLe32(f + offsetof(WAVEFORMATEX, nSamplesPerSec), audio.samplesPerSec);
  PutLe16(f + offsetof(WAVEFORMATEX, wBitsPerSample), bits);
  PutLe16(f + offsetof(WAVEFORMATEX, nBlockAlign), blockAlign);
  PutLe32(f + offsetof(WAVEFORMATEX, nAvgBytesPerSec), blockAlign * audio.samplesPerSec);

  const std::size_t length = CodecIdLength(track);
  bool familyFound = false;
  for (const AudioCodecRow& row : kAudioCodecs) {
    if (length < 4 || std::memcmp(track.CodecID, row.family, 4) != 0) continue;
    familyFound = true;
    if (!CodecIdContains(track, row.contains)) continue;
    if (row.codec == AudioCodec::Real && length < 11) continue;
    return BuildCodec(row.codec, track, audio, context, mt, pin);
  }
  if (familyFound) return S_OK;
  if (!context.quiet) Trace(4, "MKVSplitter 0x%x Can't support this audio", TraceAddress(context.filter));
  return E_FAIL;
}

HRESULT BuildVorbisHeadersType(const TrackSettings& track, const CMediaTypeData& first, const std::uint64_t offsets[3],
                               const std::uint64_t sizes[3], CMediaTypeData* mt) {
  const AudioValues audio(track);
  const std::uint64_t headers = sizes[0] + sizes[1] + sizes[2];
  HRESULT hr = mt->AllocateFormat(static_cast<std::size_t>(kVorbisFormatSize + headers));
  if (FAILED(hr)) return hr;
  mt->majortype = first.majortype;
  mt->subtype = MEDIASUBTYPE_Vorbis2;
  mt->formattype = FORMAT_VorbisFormat2;
  mt->bFixedSizeSamples = first.bFixedSizeSamples;
  mt->bTemporalCompression = first.bTemporalCompression;
  mt->lSampleSize = first.lSampleSize;
  BYTE* f = mt->format();
  PutLe32(f, audio.channels);
  PutLe32(f + 4, audio.samplesPerSec);
  PutLe32(f + 8, audio.bitDepth);
  std::size_t at = kVorbisFormatSize;
  for (int i = 0; i < 3; ++i) {
    PutLe32(f + 12 + 4 * i, static_cast<std::uint32_t>(sizes[i]));
    std::memcpy(f + at, track.CodecPrivate + offsets[i], static_cast<std::size_t>(sizes[i]));
    at += static_cast<std::size_t>(sizes[i]);
  }
  return S_OK;
}

}  // namespace

HRESULT BuildAudioTypes(const TrackSettings& track, const BuildContext& context, CTrackMediaTypes* out) {
  if (out == nullptr) return E_POINTER;
  out->Reset();
  CMediaTypeData* first = out->Append();
  HRESULT hr = BuildFirstAudioType(track, context, first, &out->pin);
  if (FAILED(hr)) {
    out->Reset();
    return hr;
  }

  if (first->subtype == MEDIASUBTYPE_Vorbis && track.CodecPrivate != nullptr) {
    std::uint64_t offsets[3];
    std::uint64_t sizes[3];
    if (SplitXiphHeaders(PrivateData(track), offsets, sizes)) {
      // The pin drops its first type again and offers the headers-carrying type first, then a
      // fresh plain Vorbis type.
      CMediaTypeData* headers = out->Append();
      CMediaTypeData* plain = out->Append();
      hr = BuildVorbisHeadersType(track, *first, offsets, sizes, headers);
      if (SUCCEEDED(hr)) hr = plain->CopyFrom(*first);
      if (SUCCEEDED(hr)) {
        out->clearAfterFirst = true;
        out->ignoreLaterFailures = true;
      } else {
        // Without the headers type the pin keeps its one Vorbis type rather than losing it.
        out->DropLast(S_OK);
        out->DropLast(S_OK);
      }
    }
  } else if (first->subtype == GuidFromFourCC(0xF1AC)) {
    CMediaTypeData* framed = out->Append();
    hr = framed->CopyFrom(*first);
    if (SUCCEEDED(hr)) {
      framed->subtype = MEDIASUBTYPE_FLAC_FRAMED;
    } else {
      out->DropLast(hr);
    }
  }

  out->pinName = kAudioPinName;
  SetTrackPinAttributes(track, &out->pin);
  out->pin.bufferSize = 204800;
  out->pin.bufferCount = 500;
  return S_OK;
}
