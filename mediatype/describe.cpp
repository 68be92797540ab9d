/*
 * Turns a media type, a pin's list of types or a whole track into appended text or JSON. A track
 * goes through GetTrackSettings and BuildTrackTypes, and the built types pass down through
 * DescribeTrackMediaTypes and DescribePinMediaTypes to DescribeMediaType, which picks the decoder
 * for the format block from its format type. Both output forms share one field writer, which
 * places the separators, while the callers write the braces and line ends. Block bytes are read at
 * fixed offsets after a length check, so a short block yields no fields instead of being read past
 * its end. The one state kept between calls is the describer's picture record, which makes the
 * order of tracks matter.
 */
#include "mediatype/describe.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/com/formats.h"
#include "platform/com/uuids.h"

namespace {

// name=value pairs, in text or as the members of a JSON object.
class CFieldWriter {
 public:
  // The writer appends to the caller's string and does not own it, so that string must outlive the
  // writer. Separators depend on this writer's own count: a new writer on a string that already
  // has content starts without one.
  CFieldWriter(bool json, std::string* out) : m_json(json), m_out(out) {}

  void Number(const char* name, std::int64_t value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%" PRId64, value);
    Raw(name, text);
  }
  void Unsigned(const char* name, std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%" PRIu64, value);
    Raw(name, text);
  }
  void Flag(const char* name, bool value) { Raw(name, m_json ? (value ? "true" : "false") : (value ? "1" : "0")); }
  // Text values go out bare. JSON values are quoted, with a backslash put before each quote or
  // backslash, so a code A"BC is written as "A\"BC".
  void String(const char* name, const std::string& value) {
    if (!m_json) {
      Raw(name, value);
      return;
    }
    std::string quoted = "\"";
    for (char c : value) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    Raw(name, quoted + "\"");
  }
  // Reads four consecutive little-endian 32-bit values as signed numbers, so negative edges keep
  // their sign. It goes straight to Raw because the JSON form is an array, which String would turn
  // into a quoted string.
  void Rect(const char* name, const BYTE* p) {
    char text[64];
    std::snprintf(text, sizeof(text), m_json ? "[%d,%d,%d,%d]" : "%d,%d,%d,%d", static_cast<int>(GetLe32(p)),
                  static_cast<int>(GetLe32(p + 4)), static_cast<int>(GetLe32(p + 8)), static_cast<int>(GetLe32(p + 12)));
    Raw(name, text);
  }
  bool empty() const { return m_count == 0; }

 private:
  // The value must already be valid for the chosen form, quotes included, and names are written
  // unescaped. The separator comes before every pair but the first, so nothing has to be trimmed
  // at the end.
  void Raw(const char* name, const std::string& value) {
    if (m_count++ != 0) *m_out += m_json ? "," : " ";
    if (m_json) {
      *m_out += "\"";
      *m_out += name;
      *m_out += "\":";
    } else {
      *m_out += name;
      *m_out += "=";
    }
    *m_out += value;
  }

  bool m_json;
  std::string* m_out;
  int m_count = 0;
};

// Takes the lowest byte as the first character: 0x44495658 gives "XVID".
std::string FourCCText(std::uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(code >> (8 * i));
    // One unprintable byte discards the characters gathered so far and shows the whole code in
    // hex, so a compression of 0 reads 0x00000000. Bytes from 0x80 up are caught whether char is
    // signed (negative, below 0x20) or unsigned (above 0x7E).
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof(hex), "0x%08X", code);
      return hex;
    }
    text += c;
  }
  return text;
}

std::string Hex(const BYTE* p, std::size_t size) { return HexBytes(p, size, " "); }

// bmi points at the BITMAPINFOHEADER inside a larger block, and the caller has already checked
// that the block reaches its end. Width and height are signed, since a negative height marks a
// top-down picture.
void BitmapFields(CFieldWriter& f, const BYTE* bmi) {
  f.Number("width", static_cast<std::int32_t>(GetLe32(bmi + offsetof(BITMAPINFOHEADER, biWidth))));
  f.Number("height", static_cast<std::int32_t>(GetLe32(bmi + offsetof(BITMAPINFOHEADER, biHeight))));
  f.Unsigned("planes", GetLe16(bmi + offsetof(BITMAPINFOHEADER, biPlanes)));
  f.Unsigned("bitCount", GetLe16(bmi + offsetof(BITMAPINFOHEADER, biBitCount)));
  f.String("compression", FourCCText(GetLe32(bmi + offsetof(BITMAPINFOHEADER, biCompression))));
}

// VIDEOINFOHEADER and VIDEOINFOHEADER2 start with the same members at the same offsets, so this
// serves both. The bitmap header is left to the callers because its offset differs between the
// two.
void VideoInfoFields(CFieldWriter& f, const BYTE* p) {
  f.Rect("source", p);
  f.Rect("target", p + 16);
  f.Unsigned("bitRate", GetLe32(p + offsetof(VIDEOINFOHEADER, dwBitRate)));
  f.Number("avgTimePerFrame", static_cast<std::int64_t>(GetLe64(p + offsetof(VIDEOINFOHEADER, AvgTimePerFrame))));
}

void VideoInfo2Fields(CFieldWriter& f, const BYTE* p) {
  VideoInfoFields(f, p);
  f.Unsigned("interlaceFlags", GetLe32(p + offsetof(VIDEOINFOHEADER2, dwInterlaceFlags)));
  f.Unsigned("aspectX", GetLe32(p + offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX)));
  f.Unsigned("aspectY", GetLe32(p + offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY)));
  // The colour description, shown only when a type carries one.
  if (const std::uint32_t control = GetLe32(p + offsetof(VIDEOINFOHEADER2, dwControlFlags)); control != 0) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", control);
    f.String("controlFlags", text);
  }
  BitmapFields(f, p + offsetof(VIDEOINFOHEADER2, bmiHeader));
}

// The main fields of the block, each family only when the block holds its fixed part.
void FormatFields(const AM_MEDIA_TYPE& mt, CFieldWriter& f) {
  const BYTE* p = mt.pbFormat;
  // A missing block counts as length 0 whatever cbFormat says, so every length test below fails
  // and p is never read.
  const std::size_t n = p != nullptr ? mt.cbFormat : 0;
  const GUID& type = mt.formattype;
  if (type == FORMAT_VideoInfo && n >= sizeof(VIDEOINFOHEADER)) {
    VideoInfoFields(f, p);
    BitmapFields(f, p + offsetof(VIDEOINFOHEADER, bmiHeader));
  } else if (type == FORMAT_VideoInfo2 && n >= sizeof(VIDEOINFOHEADER2)) {
    VideoInfo2Fields(f, p);
  } else if (type == FORMAT_MPEG2Video && n >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
    // The length test stops where the sequence header begins, because the structure declares a
    // placeholder array there and sizeof would turn away a block with no sequence header.
    VideoInfo2Fields(f, p);
    f.Unsigned("profile", GetLe32(p + offsetof(MPEG2VIDEOINFO, dwProfile)));
    f.Unsigned("level", GetLe32(p + offsetof(MPEG2VIDEOINFO, dwLevel)));
    f.Unsigned("flags", GetLe32(p + offsetof(MPEG2VIDEOINFO, dwFlags)));
    // This is the length the block declares; it is not compared with the bytes present.
    f.Unsigned("sequenceHeader", GetLe32(p + offsetof(MPEG2VIDEOINFO, cbSequenceHeader)));
  } else if (type == FORMAT_MPEGVideo && n >= offsetof(MPEG1VIDEOINFO, bSequenceHeader)) {
    VideoInfoFields(f, p);
    BitmapFields(f, p + offsetof(VIDEOINFOHEADER, bmiHeader));
    f.Unsigned("sequenceHeader", GetLe32(p + offsetof(MPEG1VIDEOINFO, cbSequenceHeader)));
  } else if (type == FORMAT_DiracVideoInfo && n >= sizeof(VIDEOINFOHEADER2) + 4) {
    VideoInfo2Fields(f, p);
    // The length is the 32-bit value right behind the VIDEOINFOHEADER2, hence the 4 extra bytes in
    // the test above.
    f.Unsigned("sequenceHeader", GetLe32(p + sizeof(VIDEOINFOHEADER2)));
  } else if (type == FORMAT_WaveFormatEx && n >= sizeof(WAVEFORMATEX)) {
    char tag[16];
    std::snprintf(tag, sizeof(tag), "0x%04X", GetLe16(p + offsetof(WAVEFORMATEX, wFormatTag)));
    f.String("formatTag", tag);
    f.Unsigned("channels", GetLe16(p + offsetof(WAVEFORMATEX, nChannels)));
    f.Unsigned("samplesPerSec", GetLe32(p + offsetof(WAVEFORMATEX, nSamplesPerSec)));
    f.Unsigned("avgBytesPerSec", GetLe32(p + offsetof(WAVEFORMATEX, nAvgBytesPerSec)));
    f.Unsigned("blockAlign", GetLe16(p + offsetof(WAVEFORMATEX, nBlockAlign)));
    f.Unsigned("bitsPerSample", GetLe16(p + offsetof(WAVEFORMATEX, wBitsPerSample)));
    const std::uint32_t extra = GetLe16(p + offsetof(WAVEFORMATEX, cbSize));
    f.Unsigned("cbSize", extra);
    // The extra bytes that are there (an AAC configuration, codec data), up to 16 of them.
    const std::size_t shown = std::min<std::size_t>({extra, n - sizeof(WAVEFORMATEX), 16});
    // n is at least sizeof(WAVEFORMATEX) here, so the subtraction above cannot wrap. With cbSize
    // 22 in a 40-byte block, 22 bytes follow the 18-byte header and 16 are shown; with cbSize 5 in
    // an 18-byte block none are, and the field is left out.
    if (shown != 0) f.String("extra", Hex(p + sizeof(WAVEFORMATEX), shown));
    // Both the declared extra size and the real length must cover the extensible part, as either
    // can be too small while the other is large enough.
    if (GetLe16(p) == WAVE_FORMAT_EXTENSIBLE && extra >= 22 && n >= sizeof(WAVEFORMATEXTENSIBLE)) {
      f.Unsigned("validBitsPerSample", GetLe16(p + offsetof(WAVEFORMATEXTENSIBLE, Samples)));
      char mask[16];
      std::snprintf(mask, sizeof(mask), "0x%X", GetLe32(p + offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask)));
      f.String("channelMask", mask);
    }
  } else if (type == FORMAT_VorbisFormat && n >= 24) {
    // The channel count is 16 bits wide here but 32 bits in the second Vorbis layout below.
    f.Unsigned("channels", GetLe16(p));
    f.Unsigned("samplesPerSec", GetLe32(p + 4));
  } else if (type == FORMAT_VorbisFormat2 && n >= 24) {
    f.Unsigned("channels", GetLe32(p));
    f.Unsigned("samplesPerSec", GetLe32(p + 4));
    f.Unsigned("bitsPerSample", GetLe32(p + 8));
    // The three header lengths fill offsets 12 to 23, which is why the block needs 24 bytes.
    f.Unsigned("header1", GetLe32(p + 12));
    f.Unsigned("header2", GetLe32(p + 16));
    f.Unsigned("header3", GetLe32(p + 20));
  } else if (type == FORMAT_VobSub && n >= 80) {
    // The 16 palette entries of 4 bytes take the first 64 bytes, and the 16-byte rectangle ends at
    // 80.
    f.Rect("rect", p + 64);
  } else if (type == FORMAT_VideoPictureInfo && n >= 16) {
    f.Unsigned("pictureWidth", GetLe32(p));
    f.Unsigned("pictureHeight", GetLe32(p + 4));
    f.Unsigned("aspectWidth", GetLe32(p + 8));
    f.Unsigned("aspectHeight", GetLe32(p + 12));
  } else if (type == FORMAT_SubtitleInfo && n >= sizeof(SUBTITLEINFO)) {
    const char* language = reinterpret_cast<const char*>(p + offsetof(SUBTITLEINFO, IsoLang));
    // Reads at most three characters and stops earlier at a zero byte, so the code needs no
    // terminator.
    f.String("language", std::string(language, strnlen(language, 3)));
    const std::uint32_t offset = GetLe32(p + offsetof(SUBTITLEINFO, dwOffset));
    // The offset counts from the start of the block, so what follows it is the header: offset 520
    // in a 1000-byte block gives 480. An offset beyond the end gives 0 instead of wrapping.
    f.Unsigned("header", offset <= n ? n - offset : 0);
  }
}

}  // namespace

std::string HexBytes(const BYTE* data, std::size_t length, const char* separator) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // Reserves room for one separator more than is written, which avoids regrowth. With length 0 the
  // data pointer is not read.
  text.reserve(length * (2 + std::strlen(separator)));
  for (std::size_t i = 0; i < length; ++i) {
    if (i != 0) text += separator;
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

std::string DescribeGuid(const GUID& guid) {
  // Known names are tried first, so a FOURCC or tag GUID that has a name is shown by that name.
  if (const char* name = MediaGuidName(guid)) return name;
  if (IsFourCCGuid(guid)) {
    char text[32];
    // A wave format tag fits in 16 bits, so a smaller Data1 is taken as a tag: 0x00FF gives
    // TAG:0x00FF, while 0x44495658 falls through to the FOURCC form.
    if (guid.Data1 < 0x10000) {
      std::snprintf(text, sizeof(text), "TAG:0x%04X", static_cast<unsigned>(guid.Data1));
      return text;
    }
    return "FOURCC:" + FourCCText(guid.Data1);
  }
  char text[40];
  return FormatGuid(guid, text, sizeof(text));
}

void DescribeMediaType(const AM_MEDIA_TYPE& mt, int index, const DescribeOptions& options, std::string* out) {
  const std::size_t formatSize = mt.pbFormat != nullptr ? mt.cbFormat : 0;
  std::string fields;
  // The fields are gathered in their own string before anything is appended, since JSON nests them
  // behind the other members and the text form must know whether there are any.
  CFieldWriter fieldWriter(options.json, &fields);
  FormatFields(mt, fieldWriter);

  if (options.json) {
    *out += "{";
    CFieldWriter f(true, out);
    f.String("major", DescribeGuid(mt.majortype));
    f.String("subtype", DescribeGuid(mt.subtype));
    f.String("formattype", DescribeGuid(mt.formattype));
    f.Flag("fixed", mt.bFixedSizeSamples != 0);
    f.Flag("temporal", mt.bTemporalCompression != 0);
    f.Unsigned("sampleSize", mt.lSampleSize);
    f.Unsigned("formatSize", formatSize);
    *out += ",\"fields\":{" + fields + "}";
    // Verbose JSON keeps the member even for an empty block, as an empty string, whereas the text
    // form drops its hex line.
    if (options.verbose) *out += ",\"hex\":\"" + Hex(mt.pbFormat, formatSize) + "\"";
    *out += "}";
    return;
  }
  char head[32];
  std::snprintf(head, sizeof(head), "type %d: ", index);
  *out += options.indent;
  *out += head;
  CFieldWriter f(false, out);
  f.String("major", DescribeGuid(mt.majortype));
  f.String("subtype", DescribeGuid(mt.subtype));
  f.String("format", DescribeGuid(mt.formattype));
  f.Flag("fixed", mt.bFixedSizeSamples != 0);
  f.Flag("temporal", mt.bTemporalCompression != 0);
  f.Unsigned("samplesize", mt.lSampleSize);
  f.Unsigned("formatsize", formatSize);
  *out += "\n";
  // A format type that is not decoded, or a block too short for it, gets no fields line; JSON
  // shows an empty object instead.
  if (!fieldWriter.empty()) {
    *out += options.indent;
    *out += "  fields: " + fields + "\n";
  }
  if (options.verbose && formatSize != 0) {
    *out += options.indent;
    *out += "  hex: " + Hex(mt.pbFormat, formatSize) + "\n";
  }
}

void DescribePinMediaTypes(const AM_MEDIA_TYPE* types, int count, LONG bufferSize, LONG bufferCount,
                           const DescribeOptions& options, std::string* out) {
  if (options.json) *out += "{\"types\":[";
  for (int i = 0; i < count; ++i) {
    if (options.json && i != 0) *out += ",";
    DescribeMediaType(types[i], i + 1, options, out);
  }
  if (options.json) {
    *out += "]";
    // One nonzero value is enough for both to be written, so a 0 can still appear beside it.
    if (bufferSize != 0 || bufferCount != 0) {
      *out += ",";
      CFieldWriter f(true, out);
      f.Number("bufferSize", bufferSize);
      f.Number("bufferCount", bufferCount);
    }
    *out += "}";
    return;
  }
  if (bufferSize != 0 || bufferCount != 0) {
    *out += options.indent;
    *out += "buffers: ";
    CFieldWriter f(false, out);
    f.Number("size", bufferSize);
    f.Number("count", bufferCount);
    *out += "\n";
  }
}

void DescribeTrackMediaTypes(const CTrackMediaTypes& types, const DescribeOptions& options, std::string* out) {
  AM_MEDIA_TYPE views[CTrackMediaTypes::kMaxTypes];
  // The pin's first type is dropped again when the later ones replace it.
  const int first = types.clearAfterFirst ? 1 : 0;
  int count = 0;
  // The kept types are packed from index 0, so numbering restarts at 1: of three types with
  // clearAfterFirst set, the second and third are shown as type 1 and type 2.
  for (int i = first; i < types.count; ++i) views[count++] = types.types[i].AsAmMediaType();
  DescribePinMediaTypes(views, count, types.pin.bufferSize, types.pin.bufferCount, options, out);
}

HRESULT CTrackTypeDescriber::Describe(const CTrackEntry* track, std::string* out) {
  if (track == nullptr || out == nullptr) return E_POINTER;
  TrackSettings settings;
  HRESULT hr = GetTrackSettings(track, &settings);
  // Nothing has been appended at this point, unlike a builder's refusal, which is described before
  // its code is returned.
  if (FAILED(hr)) return hr;
  BuildContext context;
  // Video tracks must be described before the text subtitle tracks that rely on their picture
  // record, because the builder sees just what earlier calls stored.
  context.pictureInfo = m_hasPicture ? &m_picture : nullptr;
  // A refusal is reported in the description, so the builders' trace line is turned off.
  context.quiet = true;
  CTrackMediaTypes types;
  hr = BuildTrackTypes(settings, context, &types);
  if (FAILED(hr)) {
    char code[64];
    FormatHResult(hr, code, sizeof(code));
    if (m_options.json) {
      // A result code without a known name falls back to the formatted code, so the JSON value is
      // not left empty.
      const char* name = HResultName(hr);
      *out += "{\"refused\":\"";
      *out += name != nullptr ? name : code;
      *out += "\"}";
    } else {
      *out += m_options.indent;
      *out += "refused: ";
      *out += code;
      *out += "\n";
    }
    return hr;
  }
  // The record is replaced only after a successful build that supplies one; a refused track or one
  // without a picture leaves the earlier record in place.
  if (types.hasPictureInfo) {
    m_picture = types.pictureInfo;
    m_hasPicture = true;
  }
  DescribeTrackMediaTypes(types, m_options, out);
  return S_OK;
}
