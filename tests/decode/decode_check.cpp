// decode-check: decodes what the splitter's pins delivered with libavcodec, as a DirectShow
// decoder downstream of each pin would, and prints one line per decoded frame.
//
//   decode-check DIR [--times] [--track N]               a dump of mkvsplit play --dump DIR
//   decode-check --reference FILE [--times] [--track N]  FILE through libavformat's demuxer
//
//   layout track=N mask=0xHEX                            (audio: the speakers the decoder reports)
//   colour track=N file=P/T/M/R/I/F decoder=P/T/M/R/I/F  (--reference, video: the colour codes
//                                                         and field order of the file and of
//                                                         the decoder, see ColourCodes)
//   frame track=N index=I md5=HEX [time=T]
//   flush track=N index=I                                (with --times: a flush of the pin)
//
// N is the pin's Matroska track number (the stream's id for --reference), I counts that track's
// decoded frames from 0, HEX is the MD5 of the frame's data: for video every plane's visible rows
// without padding, for audio plane after plane (planar formats) or the one interleaved buffer.
// With --times, T is the frame's time in 100 ns on the file's time line (for a dump: the sample
// time plus the start of the pin's segment), and a flush line tells where the pin was flushed
// (I: the number of frames decoded before it). Lines are grouped by track, in pin (stream)
// order. --track N decodes that track alone. The dump layout is described in docs/DUMP.md.
//
// The decoder of each pin is configured from the pin's media type alone: the subtype picks the
// codec; the format block gives the picture size or the audio parameters and the codec's
// configuration (avcC/hvcC rebuilt from the MPEG2VIDEOINFO parameter sets and dwFlags, the
// bytes after the bitmap header, the WAVEFORMATEX extra bytes, the three Vorbis headers, the
// MPEG-1/2 sequence header). Each decoder runs with one thread, receives every sample with its
// times and key-frame flag, is flushed at the end of a flush and drained at end of stream.
//
// The reference keeps what libavformat gives except the count of samples to drop after the last
// frame (DiscardPadding), which a pin cannot pass on.
//
// Exit status: 0 when every pin's decoder opened and no decoder reported an error; 1 otherwise
// (the reason on stderr); 2 on a usage error.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- errors reported by the decoders ------------------------------------------------------

std::atomic<int> g_decoderErrors{0};

// Every message of error level or worse from a decoder counts as a decoder error; all messages of
// warning level or worse go to stderr.
void LogCallback(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line(avcl, level, format, args, line, sizeof line, &prefix);
  std::fprintf(stderr, "decode-check: %s%s", level <= AV_LOG_ERROR ? "error: " : "", line);
  if (level <= AV_LOG_ERROR) ++g_decoderErrors;
}

bool Fail(const std::string& what) {
  std::fprintf(stderr, "decode-check: %s\n", what.c_str());
  return false;
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// ---- little-endian fields of the format blocks ---------------------------------------------

std::uint32_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8)) : 0;
}
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return at + 4 <= b.size() ? static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
                                  (static_cast<std::uint32_t>(b[at + 2]) << 16) |
                                  (static_cast<std::uint32_t>(b[at + 3]) << 24)
                            : 0;
}

// GUIDs in the registry form the dump writes.
const char kMajorVideo[] = "{73646976-0000-0010-8000-00AA00389B71}";
const char kMajorAudio[] = "{73647561-0000-0010-8000-00AA00389B71}";
const char kFormatVideoInfo[] = "{05589F80-C356-11CE-BF01-00AA0055595A}";
const char kFormatVideoInfo2[] = "{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}";
const char kFormatWaveFormatEx[] = "{05589F81-C356-11CE-BF01-00AA0055595A}";
const char kFormatMpegVideo[] = "{05589F82-C356-11CE-BF01-00AA0055595A}";
const char kFormatMpeg2Video[] = "{E06D80E3-DB46-11CF-B4D1-00805F6CBBEA}";
const char kFormatVorbis2[] = "{B36E107F-A938-4387-93C7-55E966757473}";
const char kSubMpeg1Payload[] = "{E436EB81-524F-11CE-9F53-0020AF0BA770}";
const char kSubMpeg2Video[] = "{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}";
const char kSubDolbyDdPlus[] = "{7BBCD6AE-96CB-46B3-BEA9-CC32A6D4DBE8}";
const char kSubDolbyTrueHd[] = "{4288B843-610B-4E15-A53B-43007FCFF614}";
const char kSubVorbis2[] = "{8D2FD10B-5841-4A6B-8905-588FEC1ADED9}";
const char kSubFlacFramed[] = "{1541C5C0-CDDF-477D-BC0A-86F8AE7F8354}";
const char kFourCcTail[] = "-0000-0010-8000-00AA00389B71}";

// The FOURCC or format tag of a subtype of the form {XXXXXXXX-0000-0010-8000-00AA00389B71}.
bool FourCcOf(const std::string& guid, std::uint32_t* code) {
  if (guid.size() != 38 || guid[0] != '{' || guid.compare(9, std::string::npos, kFourCcTail) != 0) return false;
  *code = static_cast<std::uint32_t>(std::strtoul(guid.substr(1, 8).c_str(), nullptr, 16));
  return true;
}

constexpr std::uint32_t Tag(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}

// ---- the dump ------------------------------------------------------------------------------

struct Record {
  enum Kind { Sample, NewSegment, EndOfStream, BeginFlush, EndFlush } kind = Sample;
  std::uint64_t offset = 0, size = 0;
  bool hasStart = false, hasStop = false;
  std::int64_t start = 0, stop = 0;
  bool sync = false, discontinuity = false, preroll = false;
};

struct PinDump {
  std::string folder;
  long long track = 0;
  std::map<std::string, std::string> type;  // type.txt
  std::vector<std::uint8_t> format;         // format.bin
  std::vector<std::uint8_t> samples;        // samples.bin
  std::vector<Record> records;              // events.txt
};

bool ReadFile(const std::string& path, std::vector<std::uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// "key=value" fields of a line after its first word.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  std::string word;
  words >> word;
  while (words >> word) {
    const std::size_t eq = word.find('=');
    if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return fields;
}

bool ReadPin(const std::string& dir, PinDump* pin) {
  const std::string path = dir + "/" + pin->folder;
  std::ifstream type(path + "/type.txt");
  if (!type) return Fail("no type.txt in " + path);
  for (std::string line; std::getline(type, line);) {
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) pin->type[line.substr(0, space)] = line.substr(space + 1);
  }
  if (pin->type.count("error")) return true;  // not connected: nothing more was written
  if (!ReadFile(path + "/format.bin", &pin->format)) return Fail("no format.bin in " + path);
  if (!ReadFile(path + "/samples.bin", &pin->samples)) return Fail("no samples.bin in " + path);
  std::ifstream events(path + "/events.txt");
  if (!events) return Fail("no events.txt in " + path);
  for (std::string line; std::getline(events, line);) {
    Record r;
    const std::string word = line.substr(0, line.find(' '));
    auto f = Fields(line);
    if (word == "sample") {
      r.kind = Record::Sample;
      r.offset = std::strtoull(f["offset"].c_str(), nullptr, 10);
      r.size = std::strtoull(f["size"].c_str(), nullptr, 10);
      r.hasStart = f["start"] != "-";
      r.hasStop = f["stop"] != "-";
      r.start = std::strtoll(f["start"].c_str(), nullptr, 10);
      r.stop = std::strtoll(f["stop"].c_str(), nullptr, 10);
      const std::string& flags = f["flags"];
      r.sync = flags.find('S') != std::string::npos;
      r.discontinuity = flags.find('D') != std::string::npos;
      r.preroll = flags.find('P') != std::string::npos;
      if (r.offset > pin->samples.size() || r.size > pin->samples.size() - r.offset) {
        return Fail("a sample lies outside samples.bin in " + path);
      }
    } else if (word == "newsegment") {
      r.kind = Record::NewSegment;
      r.start = std::strtoll(f["start"].c_str(), nullptr, 10);
    } else if (word == "eos") {
      r.kind = Record::EndOfStream;
    } else if (word == "beginflush") {
      r.kind = Record::BeginFlush;
    } else if (word == "endflush") {
      r.kind = Record::EndFlush;
    } else {
      return Fail("unknown record in " + path + "/events.txt: " + line);
    }
    pin->records.push_back(r);
  }
  return true;
}

bool ReadDump(const std::string& dir, std::vector<PinDump>* pins) {
  std::ifstream list(dir + "/pins.txt");
  if (!list) return Fail("no pins.txt in " + dir);
  for (std::string line; std::getline(list, line);) {
    auto f = Fields("pin " + line);
    PinDump pin;
    pin.folder = f["folder"];
    pin.track = std::strtoll(f["track"].c_str(), nullptr, 10);
    if (pin.folder.empty()) return Fail("a line of " + dir + "/pins.txt names no folder");
    if (!ReadPin(dir, &pin)) return false;
    pins->push_back(std::move(pin));
  }
  return true;
}

// ---- media type to decoder configuration ---------------------------------------------------

void SetExtradata(AVCodecParameters* par, const std::uint8_t* data, std::size_t size) {
  av_freep(&par->extradata);
  par->extradata_size = 0;
  if (size == 0) return;
  par->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) return;
  std::memcpy(par->extradata, data, size);
  par->extradata_size = static_cast<int>(size);
}

// The parameter sets of an MPEG2VIDEOINFO sequence header: each after a 2-byte big-endian length.
bool SplitParameterSets(const std::uint8_t* seq, std::size_t size, std::vector<std::vector<std::uint8_t>>* sets) {
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t n = static_cast<std::size_t>(seq[at] << 8 | seq[at + 1]);
    at += 2;
    if (n == 0) continue;
    if (n > size - at) return false;
    sets->emplace_back(seq + at, seq + at + n);
    at += n;
  }
  return at == size || (size - at < 2 && std::all_of(seq + at, seq + size, [](std::uint8_t b) { return b == 0; }));
}

void PutBe16(std::vector<std::uint8_t>* out, std::size_t v) {
  out->push_back(static_cast<std::uint8_t>(v >> 8));
  out->push_back(static_cast<std::uint8_t>(v));
}

// avcC from the SPS and PPS of the sequence header and the NAL length size in dwFlags.
bool BuildAvcC(const std::vector<std::vector<std::uint8_t>>& sets, std::uint32_t lengthSize,
               std::vector<std::uint8_t>* out) {
  std::vector<const std::vector<std::uint8_t>*> sps, pps;
  for (const auto& s : sets) {
    const int type = s[0] & 0x1F;
    if (type == 7) sps.push_back(&s);
    if (type == 8) pps.push_back(&s);
  }
  if (sps.empty() || sps[0]->size() < 4 || lengthSize < 1 || lengthSize > 4) return false;
  out->assign({1, (*sps[0])[1], (*sps[0])[2], (*sps[0])[3], static_cast<std::uint8_t>(0xFC | (lengthSize - 1)),
               static_cast<std::uint8_t>(0xE0 | sps.size())});
  for (const auto* s : sps) {
    PutBe16(out, s->size());
    out->insert(out->end(), s->begin(), s->end());
  }
  out->push_back(static_cast<std::uint8_t>(pps.size()));
  for (const auto* s : pps) {
    PutBe16(out, s->size());
    out->insert(out->end(), s->begin(), s->end());
  }
  return true;
}

// hvcC from the VPS, SPS and PPS of the sequence header (one array per NAL type, in the order
// they come), the NAL length size in dwFlags, the profile and level from dwProfile and dwLevel.
bool BuildHvcC(const std::vector<std::vector<std::uint8_t>>& sets, std::uint32_t lengthSize, std::uint32_t profile,
               std::uint32_t level, std::vector<std::uint8_t>* out) {
  if (sets.empty() || lengthSize < 1 || lengthSize > 4) return false;
  out->assign(23, 0);
  (*out)[0] = 1;
  (*out)[1] = static_cast<std::uint8_t>(profile & 0x1F);
  (*out)[12] = static_cast<std::uint8_t>(level);
  (*out)[13] = 0xF0;
  (*out)[15] = 0xFC;
  (*out)[16] = 0xFD;
  (*out)[17] = 0xF8;
  (*out)[18] = 0xF8;
  (*out)[21] = static_cast<std::uint8_t>(0x0C | (lengthSize - 1));
  std::vector<int> types;
  for (const auto& s : sets) {
    if (s.size() < 2) return false;
    const int type = (s[0] >> 1) & 0x3F;
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  (*out)[22] = static_cast<std::uint8_t>(types.size());
  for (const int type : types) {
    out->push_back(static_cast<std::uint8_t>(0x80 | type));
    std::size_t count = 0;
    for (const auto& s : sets) count += ((s[0] >> 1) & 0x3F) == type;
    PutBe16(out, count);
    for (const auto& s : sets) {
      if (((s[0] >> 1) & 0x3F) != type) continue;
      PutBe16(out, s.size());
      out->insert(out->end(), s.begin(), s.end());
    }
  }
  return true;
}

// Xiph-laced extradata ("2", the laced sizes of the first two headers, the three headers) from
// three header sizes at `at` and the headers after them to the end of the block: the Vorbis
// headers after the VORBISFORMAT2 fields (at 12), the Theora ones after the bitmap header.
bool BuildXiphExtradata(const std::vector<std::uint8_t>& format, std::size_t at, std::vector<std::uint8_t>* out) {
  if (format.size() < at + 12) return false;
  const std::uint64_t sizes[3] = {Le32(format, at), Le32(format, at + 4), Le32(format, at + 8)};
  if (sizes[0] + sizes[1] + sizes[2] != format.size() - at - 12) return false;
  out->assign({2});
  for (int i = 0; i < 2; ++i) {
    std::uint64_t n = sizes[i];
    for (; n >= 255; n -= 255) out->push_back(255);
    out->push_back(static_cast<std::uint8_t>(n));
  }
  out->insert(out->end(), format.begin() + static_cast<std::ptrdiff_t>(at + 12), format.end());
  return true;
}

AVCodecID VideoCodec(const std::string& subtype, std::uint32_t compression) {
  if (subtype == kSubMpeg1Payload) return AV_CODEC_ID_MPEG1VIDEO;
  if (subtype == kSubMpeg2Video) return AV_CODEC_ID_MPEG2VIDEO;
  std::uint32_t code = 0;
  if (!FourCcOf(subtype, &code)) code = compression;
  switch (code) {
    case Tag('A', 'V', 'C', '1'): case Tag('a', 'v', 'c', '1'): case Tag('H', '2', '6', '4'): return AV_CODEC_ID_H264;
    case Tag('H', 'E', 'V', 'C'): case Tag('h', 'v', 'c', '1'): case Tag('h', 'e', 'v', '1'): return AV_CODEC_ID_HEVC;
    case Tag('V', 'P', '8', '0'): return AV_CODEC_ID_VP8;
    case Tag('V', 'P', '9', '0'): return AV_CODEC_ID_VP9;
    case Tag('A', 'V', '0', '1'): return AV_CODEC_ID_AV1;
    case Tag('M', 'J', 'P', 'G'): return AV_CODEC_ID_MJPEG;
    case Tag('t', 'h', 'e', 'o'): return AV_CODEC_ID_THEORA;
    case Tag('a', 'p', 'c', 'n'): case Tag('a', 'p', 'c', 'h'): case Tag('a', 'p', 'c', 's'):
    case Tag('a', 'p', 'c', 'o'): case Tag('a', 'p', '4', 'h'): case Tag('a', 'p', '4', 'x'):
      return AV_CODEC_ID_PRORES;
    default: break;
  }
  const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
  return av_codec_get_id(tags, code);
}

AVCodecID AudioCodec(const std::string& subtype, std::uint32_t formatTag, std::uint32_t bits) {
  if (subtype == kSubDolbyDdPlus) return AV_CODEC_ID_EAC3;
  if (subtype == kSubDolbyTrueHd) return AV_CODEC_ID_TRUEHD;
  if (subtype == kSubVorbis2) return AV_CODEC_ID_VORBIS;
  if (subtype == kSubFlacFramed) return AV_CODEC_ID_FLAC;
  std::uint32_t code = 0;
  if (!FourCcOf(subtype, &code)) code = formatTag;
  switch (code) {
    case 0x0001:
      return bits == 8 ? AV_CODEC_ID_PCM_U8 : bits == 24 ? AV_CODEC_ID_PCM_S24LE
                                          : bits == 32 ? AV_CODEC_ID_PCM_S32LE : AV_CODEC_ID_PCM_S16LE;
    case 0x0003: return bits == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F32LE;
    case 0x0050: return AV_CODEC_ID_MP2;
    case 0x0055: return AV_CODEC_ID_MP3;
    case 0x00FF: case 0x1610: return AV_CODEC_ID_AAC;
    case 0x2000: return AV_CODEC_ID_AC3;
    case 0x2001: return AV_CODEC_ID_DTS;
    case 0x704F: return AV_CODEC_ID_OPUS;
    case 0xF1AC: return AV_CODEC_ID_FLAC;
    case 0x5756: return AV_CODEC_ID_WAVPACK;
    case 0x77A1: return AV_CODEC_ID_TTA;
    case Tag('a', 'l', 'a', 'c'): return AV_CODEC_ID_ALAC;
    default: break;
  }
  const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
  return av_codec_get_id(tags, code);
}

bool ConfigureVideo(const PinDump& pin, AVCodecParameters* par) {
  const std::string& formattype = pin.type.at("formattype");
  const std::vector<std::uint8_t>& f = pin.format;
  std::size_t bmi = 0;
  if (formattype == kFormatVideoInfo || formattype == kFormatMpegVideo) {
    bmi = 48;
  } else if (formattype == kFormatVideoInfo2 || formattype == kFormatMpeg2Video) {
    bmi = 72;
  } else {
    return Fail("pin " + pin.folder + ": no decoder takes the video format type " + formattype);
  }
  if (f.size() < bmi + 40) return Fail("pin " + pin.folder + ": the format block is shorter than its header");
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->width = static_cast<int>(Le32(f, bmi + 4));
  par->height = std::abs(static_cast<int>(Le32(f, bmi + 8)));
  par->codec_tag = Le32(f, bmi + 16);
  par->codec_id = VideoCodec(pin.type.at("subtype"), par->codec_tag);
  if (par->codec_id == AV_CODEC_ID_NONE) return Fail("pin " + pin.folder + ": no decoder for the video subtype");

  if (formattype == kFormatMpeg2Video || formattype == kFormatMpegVideo) {
    const bool mpeg2 = formattype == kFormatMpeg2Video;
    const std::size_t fields = mpeg2 ? 112 : 88;  // after the VIDEOINFOHEADER(2)
    const std::size_t seqAt = mpeg2 ? fields + 20 : fields + 8;
    const std::size_t seqSize = Le32(f, fields + 4);
    if (f.size() < seqAt || seqSize > f.size() - seqAt) {
      return Fail("pin " + pin.folder + ": the sequence header runs past the format block");
    }
    const std::uint8_t* seq = f.data() + seqAt;
    const std::uint32_t flags = mpeg2 ? Le32(f, fields + 16) : 0;
    const bool annexB = seqSize >= 3 && seq[0] == 0 && seq[1] == 0 && (seq[2] == 1 || (seq[2] == 0 && seqSize >= 4));
    if ((par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC) && !annexB && seqSize > 0) {
      std::vector<std::vector<std::uint8_t>> sets;
      std::vector<std::uint8_t> config;
      if (!SplitParameterSets(seq, seqSize, &sets)) {
        return Fail("pin " + pin.folder + ": the sequence header is not a list of parameter sets");
      }
      const bool built = par->codec_id == AV_CODEC_ID_H264
                             ? BuildAvcC(sets, flags, &config)
                             : BuildHvcC(sets, flags, Le32(f, fields + 8), Le32(f, fields + 12), &config);
      if (!built) return Fail("pin " + pin.folder + ": no decoder configuration from the parameter sets and dwFlags");
      SetExtradata(par, config.data(), config.size());
    } else {
      SetExtradata(par, seq, seqSize);
    }
  } else {
    // The codec's configuration follows the bitmap header's 40 bytes. biSize may count it too
    // (FFV1's does), so it is not where the configuration starts. Raw pictures need the bit depth.
    par->bits_per_coded_sample = static_cast<int>(Le16(f, bmi + 14));
    if (par->codec_id == AV_CODEC_ID_THEORA) {
      std::vector<std::uint8_t> config;
      if (!BuildXiphExtradata(f, bmi + 40, &config)) return Fail("pin " + pin.folder + ": the Theora header sizes do not add up");
      SetExtradata(par, config.data(), config.size());
    } else if (Le32(f, bmi) >= 40 && bmi + 40 < f.size()) {
      SetExtradata(par, f.data() + bmi + 40, f.size() - bmi - 40);
    }
  }
  return true;
}

bool ConfigureAudio(const PinDump& pin, AVCodecParameters* par) {
  const std::string& formattype = pin.type.at("formattype");
  const std::vector<std::uint8_t>& f = pin.format;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  int channels = 0;
  if (formattype == kFormatVorbis2) {
    if (f.size() < 24) return Fail("pin " + pin.folder + ": the Vorbis format block is too short");
    channels = static_cast<int>(Le32(f, 0));
    par->sample_rate = static_cast<int>(Le32(f, 4));
    par->codec_id = AudioCodec(pin.type.at("subtype"), 0, 0);
    std::vector<std::uint8_t> config;
    if (!BuildXiphExtradata(f, 12, &config)) return Fail("pin " + pin.folder + ": the Vorbis header sizes do not add up");
    SetExtradata(par, config.data(), config.size());
  } else if (formattype == kFormatWaveFormatEx) {
    if (f.size() < 18) return Fail("pin " + pin.folder + ": the WAVEFORMATEX is too short");
    std::uint32_t tag = Le16(f, 0);
    channels = static_cast<int>(Le16(f, 2));
    par->sample_rate = static_cast<int>(Le32(f, 4));
    par->bit_rate = static_cast<std::int64_t>(Le32(f, 8)) * 8;
    par->block_align = static_cast<int>(Le16(f, 12));
    par->bits_per_coded_sample = static_cast<int>(Le16(f, 14));
    std::size_t extraAt = 18;
    std::size_t extra = std::min<std::size_t>(Le16(f, 16), f.size() - 18);
    std::uint32_t mask = 0;
    if (tag == 0xFFFE && extra >= 22) {  // WAVEFORMATEXTENSIBLE: the tag is the sub-format's first field
      mask = Le32(f, 20);
      tag = Le32(f, 24);
      extraAt += 22;
      extra -= 22;
    }
    par->codec_id = AudioCodec(pin.type.at("subtype"), tag, static_cast<std::uint32_t>(par->bits_per_coded_sample));
    if (par->codec_id == AV_CODEC_ID_ALAC && extra == 24) {
      // The decoder takes the magic cookie inside its 'alac' atom (size, name, version).
      std::vector<std::uint8_t> atom = {0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0};
      atom.insert(atom.end(), f.begin() + static_cast<std::ptrdiff_t>(extraAt), f.begin() + static_cast<std::ptrdiff_t>(extraAt + extra));
      SetExtradata(par, atom.data(), atom.size());
    } else {
      SetExtradata(par, f.data() + extraAt, extra);
    }
    if (mask != 0 && static_cast<int>(__builtin_popcount(mask)) == channels) {
      av_channel_layout_from_mask(&par->ch_layout, mask);
      return par->codec_id != AV_CODEC_ID_NONE || Fail("pin " + pin.folder + ": no decoder for the audio subtype");
    }
  } else {
    return Fail("pin " + pin.folder + ": no decoder takes the audio format type " + formattype);
  }
  if (par->codec_id == AV_CODEC_ID_NONE) return Fail("pin " + pin.folder + ": no decoder for the audio subtype");
  if (channels > 0) av_channel_layout_default(&par->ch_layout, channels);
  return true;
}

// ---- decoding ------------------------------------------------------------------------------

// libavcodec's colour values (the codes of ISO/IEC 23091-2) as the extended-format codes of a
// VIDEOINFOHEADER2 (primaries, transfer function, transfer matrix, nominal range): "P/T/M/R".
std::string ColourCodes(int primaries, int transfer, int matrix, int range) {
  const auto pick = [](int code, std::initializer_list<std::pair<int, int>> rows) {
    for (const auto& row : rows) {
      if (row.first == code) return row.second;
    }
    return 0;
  };
  const int p = pick(primaries, {{AVCOL_PRI_BT709, 2}, {AVCOL_PRI_BT470M, 3}, {AVCOL_PRI_BT470BG, 4},
                                 {AVCOL_PRI_SMPTE170M, 5}, {AVCOL_PRI_SMPTE240M, 6}, {AVCOL_PRI_BT2020, 9},
                                 {AVCOL_PRI_SMPTE428, 10}, {AVCOL_PRI_SMPTE431, 11}, {AVCOL_PRI_EBU3213, 7}});
  const int t = pick(transfer, {{AVCOL_TRC_BT709, 5}, {AVCOL_TRC_GAMMA22, 4}, {AVCOL_TRC_GAMMA28, 8},
                                {AVCOL_TRC_SMPTE170M, 5}, {AVCOL_TRC_SMPTE240M, 6}, {AVCOL_TRC_LINEAR, 1},
                                {AVCOL_TRC_LOG, 9}, {AVCOL_TRC_LOG_SQRT, 10}, {AVCOL_TRC_IEC61966_2_1, 7},
                                {AVCOL_TRC_BT2020_10, 5}, {AVCOL_TRC_BT2020_12, 5}, {AVCOL_TRC_SMPTE2084, 15},
                                {AVCOL_TRC_ARIB_STD_B67, 16}});
  const int m = pick(matrix, {{AVCOL_SPC_BT709, 1}, {AVCOL_SPC_BT470BG, 2}, {AVCOL_SPC_SMPTE170M, 2},
                              {AVCOL_SPC_SMPTE240M, 3}, {AVCOL_SPC_BT2020_NCL, 4}, {AVCOL_SPC_BT2020_CL, 4}});
  const int r = pick(range, {{AVCOL_RANGE_MPEG, 2}, {AVCOL_RANGE_JPEG, 1}});
  return std::to_string(p) + "/" + std::to_string(t) + "/" + std::to_string(m) + "/" + std::to_string(r);
}

struct FrameLine {
  bool flush = false;  // a flush of the pin, not a frame
  std::string md5;
  std::int64_t time = AV_NOPTS_VALUE;  // 100 ns
};

std::string FrameMd5(const AVFrame* frame, AVMediaType type) {
  std::vector<std::uint8_t> data;
  if (type == AVMEDIA_TYPE_VIDEO) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
    const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
    if (size > 0) {
      data.resize(static_cast<std::size_t>(size));
      av_image_copy_to_buffer(data.data(), size, frame->data, frame->linesize, format, frame->width, frame->height, 1);
    }
  } else {
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
    const std::size_t bytes = static_cast<std::size_t>(av_get_bytes_per_sample(format));
    const std::size_t channels = static_cast<std::size_t>(frame->ch_layout.nb_channels);
    const std::size_t samples = static_cast<std::size_t>(frame->nb_samples);
    if (av_sample_fmt_is_planar(format)) {
      for (std::size_t c = 0; c < channels; ++c) {
        const std::uint8_t* plane = frame->extended_data[c];
        data.insert(data.end(), plane, plane + samples * bytes);
      }
    } else {
      data.insert(data.end(), frame->extended_data[0], frame->extended_data[0] + samples * bytes * channels);
    }
  }
  std::uint8_t digest[16];
  av_md5_sum(digest, data.data(), static_cast<int>(data.size()));
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

class CTrackDecoder {
 public:
  ~CTrackDecoder() {
    av_frame_free(&m_frame);
    avcodec_free_context(&m_context);
  }

  // Opens the decoder of par with one thread; times of packets and frames in timeBase.
  bool Open(const AVCodecParameters* par, AVRational timeBase, const std::string& what) {
    m_what = what;
    m_type = par->codec_type;
    m_timeBase = timeBase;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) return Fail(what + ": libavcodec has no decoder for " + avcodec_get_name(par->codec_id));
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    if (m_context == nullptr || m_frame == nullptr) return Fail("out of memory");
    int rc = avcodec_parameters_to_context(m_context, par);
    if (rc < 0) return Fail(what + ": " + AvError(rc));
    m_context->thread_count = 1;
    m_context->pkt_timebase = timeBase;
    rc = avcodec_open2(m_context, codec, nullptr);
    if (rc < 0) return Fail(what + ": the " + codec->name + " decoder does not open: " + AvError(rc));
    return true;
  }

  // Sends one packet (null: drain) and collects the frames that come out.
  void Send(const AVPacket* packet, std::int64_t timeOffset) {
    const int rc = avcodec_send_packet(m_context, packet);
    if (rc < 0 && rc != AVERROR_EOF) {
      ++g_decoderErrors;
      std::fprintf(stderr, "decode-check: error: %s: a packet does not decode: %s\n", m_what.c_str(),
                   AvError(rc).c_str());
    }
    Receive(timeOffset);
  }

  void Reset() { avcodec_flush_buffers(m_context); }

  void Flush() {
    avcodec_flush_buffers(m_context);
    FrameLine line;
    line.flush = true;
    m_lines.push_back(line);
  }

  const std::vector<FrameLine>& Lines() const { return m_lines; }
  // The speakers of the first decoded audio frame ("" before one): the mask of a layout in the
  // native order, that of the default layout of the channel count for a layout without an order.
  const std::string& Layout() const { return m_layout; }
  // The decoder's colour description after decoding, in the extended-format codes, and the
  // interlacing of its first frame: "P/T/M/R/I/F" (I 1 for an interlaced frame, F 1 top field
  // first, - unknown); "" for audio or before a frame.
  std::string Colour() const {
    if (m_type != AVMEDIA_TYPE_VIDEO || m_fields.empty()) return "";
    return ColourCodes(m_context->color_primaries, m_context->color_trc, m_context->colorspace, m_context->color_range) +
           "/" + m_fields;
  }

 private:
  static std::string LayoutOf(const AVChannelLayout& layout) {
    AVChannelLayout known = {};
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) {
      av_channel_layout_copy(&known, &layout);
    } else {
      av_channel_layout_default(&known, layout.nb_channels);
    }
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  known.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<unsigned long long>(known.u.mask) : 0ULL);
    av_channel_layout_uninit(&known);
    return text;
  }

  void Receive(std::int64_t timeOffset) {
    for (;;) {
      const int rc = avcodec_receive_frame(m_context, m_frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      if (rc < 0) {
        ++g_decoderErrors;
        std::fprintf(stderr, "decode-check: error: %s: %s\n", m_what.c_str(), AvError(rc).c_str());
        return;
      }
      if (m_type == AVMEDIA_TYPE_AUDIO && m_layout.empty()) m_layout = LayoutOf(m_frame->ch_layout);
      if (m_type == AVMEDIA_TYPE_VIDEO && m_fields.empty()) {
        m_fields = m_frame->interlaced_frame ? (m_frame->top_field_first ? "1/1" : "1/0") : "0/-";
      }
      FrameLine line;
      line.md5 = FrameMd5(m_frame, m_type);
      const std::int64_t pts = m_frame->best_effort_timestamp;
      if (pts != AV_NOPTS_VALUE) line.time = av_rescale_q(pts, m_timeBase, AVRational{1, 10000000}) + timeOffset;
      m_lines.push_back(line);
      av_frame_unref(m_frame);
    }
  }

  std::string m_what;
  AVMediaType m_type = AVMEDIA_TYPE_UNKNOWN;
  AVRational m_timeBase{1, 10000000};
  AVCodecContext* m_context = nullptr;
  AVFrame* m_frame = nullptr;
  std::vector<FrameLine> m_lines;
  std::string m_layout;
  std::string m_fields;
};

void PrintLines(long long track, const CTrackDecoder& decoder, bool times) {
  const std::vector<FrameLine>& lines = decoder.Lines();
  if (!decoder.Layout().empty()) std::printf("layout track=%lld mask=%s\n", track, decoder.Layout().c_str());
  std::size_t index = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].flush) {
      if (times) std::printf("flush track=%lld index=%zu\n", track, index);
      continue;
    }
    std::printf("frame track=%lld index=%zu md5=%s", track, index++, lines[i].md5.c_str());
    if (times) {
      if (lines[i].time == AV_NOPTS_VALUE) {
        std::printf(" time=-");
      } else {
        std::printf(" time=%" PRId64, lines[i].time);
      }
    }
    std::printf("\n");
  }
}

// WavPack frames in Matroska keep of each block only the sample count (once per frame), the flags,
// the CRC and (with several blocks) each block's size; the decoder takes whole blocks with their
// "wvpk" header, rebuilt here with the stream version of the extra bytes.
bool RebuildWavPack(const std::uint8_t* data, std::size_t size, std::uint32_t version, std::vector<std::uint8_t>* out) {
  out->clear();
  if (size < 12) return false;
  const auto rd = [&](std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
  };
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const std::uint32_t samples = rd(0);
  std::size_t at = 4;
  while (at < size) {
    if (size - at < 8) return false;
    const std::uint32_t flags = rd(at), crc = rd(at + 4);
    at += 8;
    const bool single = (flags & 0x1800) == 0x1800 && out->empty();  // initial and final block
    std::size_t blockSize = size - at;
    if (!single) {
      if (size - at < 4) return false;
      blockSize = rd(at);
      at += 4;
      if (blockSize > size - at) return false;
    }
    out->insert(out->end(), {'w', 'v', 'p', 'k'});
    put(static_cast<std::uint32_t>(blockSize + 24), 4);
    put(version, 2);
    put(0, 1);  // track number
    put(0, 1);  // index high byte
    put(0, 4);  // total samples
    put(0, 4);  // block index
    put(samples, 4);
    put(flags, 4);
    put(crc, 4);
    out->insert(out->end(), data + at, data + at + blockSize);
    at += blockSize;
    if (single) break;
  }
  return true;
}

bool DecodeDump(const std::string& dir, bool times, long long onlyTrack) {
  std::vector<PinDump> pins;
  if (!ReadDump(dir, &pins)) return false;
  bool ok = true;
  AVPacket* packet = av_packet_alloc();
  std::vector<std::uint8_t> rebuilt;
  for (const PinDump& pin : pins) {
    if (pin.type.count("error")) continue;  // not connected
    const std::string& major = pin.type.at("majortype");
    if (major != kMajorVideo && major != kMajorAudio) continue;  // subtitles: not decoded here
    if (onlyTrack != 0 && pin.track != onlyTrack) continue;
    AVCodecParameters* par = avcodec_parameters_alloc();
    const bool configured = major == kMajorVideo ? ConfigureVideo(pin, par) : ConfigureAudio(pin, par);
    CTrackDecoder decoder;
    if (!configured || !decoder.Open(par, AVRational{1, 10000000}, "pin " + pin.folder)) {
      avcodec_parameters_free(&par);
      ok = false;
      continue;
    }
    const bool wavpack = par->codec_id == AV_CODEC_ID_WAVPACK;
    const std::uint32_t wavpackVersion = par->extradata_size >= 2 ? Le16({par->extradata, par->extradata + 2}, 0) : 0x410;
    avcodec_parameters_free(&par);
    std::int64_t segmentStart = 0;
    for (const Record& r : pin.records) {
      switch (r.kind) {
        case Record::NewSegment:
          segmentStart = r.start;
          break;
        case Record::EndFlush:
          decoder.Flush();
          break;
        case Record::EndOfStream:
          // Drained, then made ready again: samples after a later flush decode afresh.
          decoder.Send(nullptr, segmentStart);
          decoder.Reset();
          break;
        case Record::BeginFlush:
          break;
        case Record::Sample: {
          const std::uint8_t* data = pin.samples.data() + r.offset;
          std::size_t size = static_cast<std::size_t>(r.size);
          if (wavpack) {
            if (!RebuildWavPack(data, size, wavpackVersion, &rebuilt)) {
              ++g_decoderErrors;
              std::fprintf(stderr, "decode-check: error: pin %s: a WavPack frame is malformed\n", pin.folder.c_str());
              break;
            }
            data = rebuilt.data();
            size = rebuilt.size();
          }
          if (av_new_packet(packet, static_cast<int>(size)) < 0) return Fail("out of memory");
          if (size > 0) std::memcpy(packet->data, data, size);
          packet->pts = r.hasStart ? r.start : AV_NOPTS_VALUE;
          packet->dts = AV_NOPTS_VALUE;
          packet->duration = r.hasStart && r.hasStop ? r.stop - r.start : 0;
          packet->flags = r.sync ? AV_PKT_FLAG_KEY : 0;
          decoder.Send(packet, segmentStart);
          av_packet_unref(packet);
          break;
        }
      }
    }
    PrintLines(pin.track, decoder, times);
  }
  av_packet_free(&packet);
  return ok;
}

// ---- track numbers of the reference streams -------------------------------------------------

// libavformat keeps no TrackNumber; its Matroska streams come in the order of the TrackEntries.
// The TrackNumbers in that order, read from the file's head (the Tracks of the first Segment,
// found among the Segment's first children); empty when they are not found there.
std::vector<long long> TrackNumbers(const std::string& file) {
  std::vector<long long> numbers;
  std::vector<std::uint8_t> head;
  {
    std::ifstream in(file, std::ios::binary);
    head.resize(8 << 20);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
  }
  // An element header at *at: its ID (with the length marker) and its size (~0 when unknown).
  const auto header = [&](std::size_t* at, std::size_t end, std::uint32_t* id, std::uint64_t* size) {
    if (*at >= end) return false;
    int n = 1;
    while (n <= 4 && !(head[*at] & (0x80 >> (n - 1)))) ++n;
    if (n > 4 || end - *at < static_cast<std::size_t>(n)) return false;
    *id = 0;
    for (int i = 0; i < n; ++i) *id = *id << 8 | head[*at + static_cast<std::size_t>(i)];
    *at += static_cast<std::size_t>(n);
    if (*at >= end) return false;
    int m = 1;
    while (m <= 8 && !(head[*at] & (0x80 >> (m - 1)))) ++m;
    if (m > 8 || end - *at < static_cast<std::size_t>(m)) return false;
    std::uint64_t v = head[*at] & (0xFF >> m);
    bool allOnes = v == (0xFFu >> m);
    for (int i = 1; i < m; ++i) {
      v = v << 8 | head[*at + static_cast<std::size_t>(i)];
      allOnes = allOnes && head[*at + static_cast<std::size_t>(i)] == 0xFF;
    }
    *at += static_cast<std::size_t>(m);
    *size = allOnes ? ~std::uint64_t{0} : v;
    return true;
  };
  const auto bound = [&](std::size_t at, std::uint64_t size, std::size_t end) {
    return size == ~std::uint64_t{0} || size > end - at ? end : at + static_cast<std::size_t>(size);
  };
  std::size_t at = 0;
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  const std::size_t end = head.size();
  while (header(&at, end, &id, &size) && id != 0x18538067) at = bound(at, size, end);  // to the Segment
  if (id != 0x18538067) return numbers;
  const std::size_t segmentEnd = bound(at, size, end);
  while (header(&at, segmentEnd, &id, &size)) {
    const std::size_t childEnd = bound(at, size, segmentEnd);
    if (id == 0x1F43B675) break;  // a Cluster: the Tracks come before it in the files made here
    if (id == 0x1654AE6B) {       // Tracks
      while (header(&at, childEnd, &id, &size)) {
        const std::size_t entryEnd = bound(at, size, childEnd);
        if (id == 0xAE) {  // TrackEntry
          long long number = 0;
          while (header(&at, entryEnd, &id, &size)) {
            const std::size_t fieldEnd = bound(at, size, entryEnd);
            if (id == 0xD7) {  // TrackNumber
              for (std::size_t i = at; i < fieldEnd; ++i) number = number << 8 | head[i];
            }
            at = fieldEnd;
          }
          numbers.push_back(number);
        }
        at = entryEnd;
      }
      return numbers;
    }
    at = childEnd;
  }
  return numbers;
}

bool DecodeReference(const std::string& file, bool times, long long onlyTrack) {
  AVFormatContext* format = nullptr;
  int rc = avformat_open_input(&format, file.c_str(), nullptr, nullptr);
  if (rc < 0) return Fail("cannot open " + file + ": " + AvError(rc));
  bool ok = true;
  const std::vector<long long> numbers = TrackNumbers(file);
  if (numbers.size() != format->nb_streams) {
    std::fprintf(stderr, "decode-check: the TrackNumbers of %s are not found; streams are numbered from 1\n",
                 file.c_str());
  }
  const auto trackOf = [&](unsigned index) {
    return numbers.size() == format->nb_streams ? numbers[index] : static_cast<long long>(index) + 1;
  };
  std::vector<std::unique_ptr<CTrackDecoder>> decoders(format->nb_streams);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* st = format->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO && st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (onlyTrack != 0 && trackOf(i) != onlyTrack) continue;
    decoders[i] = std::make_unique<CTrackDecoder>();
    if (!decoders[i]->Open(st->codecpar, st->time_base, "track " + std::to_string(trackOf(i)))) {
      ok = false;
      decoders[i].reset();
    }
  }
  AVPacket* packet = av_packet_alloc();
  while ((rc = av_read_frame(format, packet)) >= 0) {
    const unsigned index = static_cast<unsigned>(packet->stream_index);
    // A DirectShow sample has no place for a count of samples to drop at the end of the last
    // frame (DiscardPadding): the reference decodes the whole frame, as the pin's decoder does.
    std::size_t skipSize = 0;
    if (std::uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &skipSize)) {
      if (skipSize >= 8) std::memset(skip + 4, 0, 4);
    }
    if (index < decoders.size() && decoders[index]) decoders[index]->Send(packet, 0);
    av_packet_unref(packet);
  }
  if (rc != AVERROR_EOF) ok = Fail("reading " + file + ": " + AvError(rc));
  for (unsigned i = 0; i < decoders.size(); ++i) {
    if (!decoders[i]) continue;
    decoders[i]->Send(nullptr, 0);
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      // What the file says (libavformat's reading of it) and what the decoder found.
      const AVFieldOrder order = par->field_order;
      const char* fields = order == AV_FIELD_PROGRESSIVE                      ? "0/-"
                           : order == AV_FIELD_TT || order == AV_FIELD_TB     ? "1/1"
                           : order == AV_FIELD_BB || order == AV_FIELD_BT     ? "1/0"
                                                                              : "-/-";
      std::printf("colour track=%lld file=%s/%s decoder=%s\n", trackOf(i),
                  ColourCodes(par->color_primaries, par->color_trc, par->color_space, par->color_range).c_str(), fields,
                  decoders[i]->Colour().c_str());
    }
    PrintLines(trackOf(i), *decoders[i], times);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return ok;
}

int Usage() {
  std::fprintf(stderr,
               "usage: decode-check DIR [--times] [--track N]\n"
               "       decode-check --reference FILE [--times] [--track N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, reference;
  bool times = false;
  long long track = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--times") {
      times = true;
    } else if (arg == "--track") {
      if (i + 1 >= argc) return Usage();
      char* end = nullptr;
      track = std::strtoll(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || track <= 0) return Usage();
    } else if (arg == "--reference") {
      if (i + 1 >= argc || !reference.empty()) return Usage();
      reference = argv[++i];
    } else if (arg.empty() || arg[0] == '-' || !dir.empty()) {
      return Usage();
    } else {
      dir = arg;
    }
  }
  if (dir.empty() == reference.empty()) return Usage();
  av_log_set_callback(LogCallback);
  const bool ok = reference.empty() ? DecodeDump(dir, times, track) : DecodeReference(reference, times, track);
  std::fflush(stdout);
  if (g_decoderErrors > 0) {
    std::fprintf(stderr, "decode-check: the decoders reported %d error(s)\n", g_decoderErrors.load());
    return 1;
  }
  return ok ? 0 : 1;
}
