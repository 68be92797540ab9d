// Subtitle media types. The CodecID must equal one of the table's IDs exactly. Text tracks the
// common subtitle renderers draw (plain text, WebVTT, SSA, ASS) offer their type first; then
// comes the type under the splitter's subtitle major type, and further types under the major
// types that other consumers accept.

#include <cstddef>
#include <cstring>
#include <utility>

#include "mediatype/builders.h"
#include "mediatype/text_match.h"
#include "platform/com/formats.h"
#include "platform/com/uuids.h"
#include "platform/os/trace.h"

using namespace mediatype_detail;

const BYTE kDefaultVobSubFormat[kVobSubFormatSize] = {
    0x00, 0x10, 0x80, 0x80, 0x00, 0x2B, 0x80, 0x80, 0x00, 0xEB, 0x80, 0x80, 0x00, 0x51, 0xEF, 0x5A,
    0x00, 0x7D, 0x80, 0x80, 0x00, 0xB4, 0x80, 0x80, 0x00, 0xA9, 0x10, 0xA5, 0x00, 0x6A, 0xDD, 0xCA,
    0x00, 0xD2, 0x92, 0x10, 0x00, 0x1C, 0x76, 0xB8, 0x00, 0x50, 0x50, 0x5A, 0x00, 0x30, 0xB8, 0x6D,
    0x00, 0x5D, 0x47, 0x92, 0x00, 0x3D, 0xAF, 0xA5, 0x00, 0x71, 0x89, 0x47, 0x00, 0xEB, 0x80, 0x80,
    // RECT left, top, right, bottom: 0, 0, 720, 480.
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x02, 0x00, 0x00, 0xE0, 0x01, 0x00, 0x00,
};

namespace {

constexpr std::size_t kPaletteEntries = 16;
constexpr std::size_t kRectOffset = 64;

// A bounded reader of the idx-style text in CodecPrivate, with the matching rules of the C
// library's scanf family: a space in the pattern matches any run of white space, %x and %d skip
// white space first and read an optionally signed number (%x also takes a 0x prefix). The text
// ends at the end of CodecPrivate or at a zero byte, whichever comes first.
class CTextScanner {
 public:
  CTextScanner(const BYTE* p, const BYTE* end) : m_p(p), m_end(end) {}

  bool Literal(const char* text) {
    for (; *text != 0; ++text) {
      if (*text == ' ') {
        SkipSpace();
      } else if (Peek() == *text) {
        ++m_p;
      } else {
        return false;
      }
    }
    return true;
  }

  bool Number(bool hex, std::uint32_t* value) {
    SkipSpace();
    bool negative = false;
    if (Peek() == '+' || Peek() == '-') {
      negative = Peek() == '-';
      ++m_p;
    }
    if (hex && Peek() == '0' && (PeekAt(1) == 'x' || PeekAt(1) == 'X') && Digit(PeekAt(2), true) >= 0) m_p += 2;
    std::uint32_t result = 0;
    int digits = 0;
    for (int d; (d = Digit(Peek(), hex)) >= 0; ++m_p, ++digits) {
      result = result * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d);
    }
    if (digits == 0) return false;
    *value = negative ? 0u - result : result;
    return true;
  }

  // A decimal number 1 .. limit with no sign; false (the scanner moved on) for anything else,
  // a number too long for its type included.
  bool Side(std::uint32_t limit, std::uint32_t* value) {
    SkipSpace();
    std::uint64_t result = 0;
    int digits = 0;
    for (int d; (d = Digit(Peek(), false)) >= 0; ++m_p, ++digits) {
      if (result <= limit) result = result * 10 + static_cast<std::uint64_t>(d);
    }
    if (digits == 0 || result == 0 || result > limit) return false;
    *value = static_cast<std::uint32_t>(result);
    return true;
  }

 private:
  int PeekAt(std::size_t ahead) const {
    for (std::size_t i = 0; i <= ahead; ++i) {
      if (m_p + i >= m_end || m_p[i] == 0) return -1;
    }
    return m_p[ahead];
  }
  int Peek() const { return PeekAt(0); }
  void SkipSpace() {
    for (int c; (c = Peek()) == ' ' || (c >= '\t' && c <= '\r'); ++m_p) {
    }
  }
  static int Digit(int c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  const BYTE* m_p;
  const BYTE* m_end;
};

// "palette: %x, %x, ... (16 values)": all sixteen or nothing.
void ParsePalette(const BYTE* p, const BYTE* end, BYTE* block) {
  CTextScanner scan(p, end);
  if (!scan.Literal("palette: ")) return;
  std::uint32_t values[kPaletteEntries];
  for (std::size_t i = 0; i < kPaletteEntries; ++i) {
    if (i != 0 && !scan.Literal(", ")) return;
    if (!scan.Number(true, &values[i])) return;
  }
  for (std::size_t i = 0; i < kPaletteEntries; ++i) {
    // 0xRRGGBB is stored as the bytes 00 RR GG BB.
    block[4 * i] = static_cast<BYTE>(values[i] >> 24);
    block[4 * i + 1] = static_cast<BYTE>(values[i] >> 16);
    block[4 * i + 2] = static_cast<BYTE>(values[i] >> 8);
    block[4 * i + 3] = static_cast<BYTE>(values[i]);
  }
}

// The largest picture side a "size:" line may give; beyond it (or at 0, negative or past the
// number's range) the line is refused and the default picture size stays.
constexpr std::uint32_t kMaxVobSubSide = 16384;

// "size: %dx%d": both numbers, each 1 .. kMaxVobSubSide written without a sign, or nothing.
void ParseSize(const BYTE* p, const BYTE* end, BYTE* block) {
  CTextScanner scan(p, end);
  std::uint32_t width;
  std::uint32_t height;
  if (!scan.Literal("size: ") || !scan.Side(kMaxVobSubSide, &width) || !scan.Literal("x") ||
      !scan.Side(kMaxVobSubSide, &height)) {
    return;
  }
  PutLe32(block + kRectOffset + offsetof(RECT, left), 0);
  PutLe32(block + kRectOffset + offsetof(RECT, top), 0);
  PutLe32(block + kRectOffset + offsetof(RECT, right), width);
  PutLe32(block + kRectOffset + offsetof(RECT, bottom), height);
}

HRESULT BuildVobSubBlock(const TrackSettings& track, const BuildContext& context, CMediaTypeData* mt) {
  const PrivateData cp(track);
  HRESULT hr = mt->SetFormat(context.defaultVobSub != nullptr ? context.defaultVobSub : kDefaultVobSubFormat,
                             kVobSubFormatSize);
  if (FAILED(hr)) return hr;
  const BYTE* end = cp.data + cp.size;
  for (std::uint32_t i = 0; i + 4 <= cp.size; ++i) {
    const BYTE* p = cp.data + i;
    if (std::memcmp(p, "pale", 4) == 0) ParsePalette(p, end, mt->format());
    if (std::memcmp(p, "size", 4) == 0) ParseSize(p, end, mt->format());
  }
  return S_OK;
}

enum class SubtitleKind { Text, VobSub, Pgs };

struct SubtitleCodecRow {
  const char* codecId;  // the whole CodecID
  SubtitleKind kind;
  const GUID* formattype;
  const GUID* textSubtype;  // the subtype of the renderers' text type offered first, null: none
};

const SubtitleCodecRow kSubtitleCodecs[] = {
    {"S_TEXT/ASCII", SubtitleKind::Text, &FORMAT_SubtitleText, &MEDIASUBTYPE_UTF8},
    {"S_TEXT/UTF8", SubtitleKind::Text, &FORMAT_SubtitleText, &MEDIASUBTYPE_UTF8},
    {"S_TEXT/SSA", SubtitleKind::Text, &FORMAT_SubtitleSSA, &MEDIASUBTYPE_SSA},
    {"S_TEXT/ASS", SubtitleKind::Text, &FORMAT_SubtitleSSA, &MEDIASUBTYPE_ASS},
    {"S_TEXT/SSF", SubtitleKind::Text, &GUID_NULL, nullptr},
    {"S_TEXT/USF", SubtitleKind::Text, &GUID_NULL, nullptr},
    {"S_VOBSUB", SubtitleKind::VobSub, &FORMAT_VobSub, nullptr},
    {"S_HDMV/PGS", SubtitleKind::Pgs, &GUID_NULL, nullptr},
    // WebVTT: the block holds the cue text; the cue settings (in BlockAdditions) are not shown.
    {"S_TEXT/WEBVTT", SubtitleKind::Text, &FORMAT_SubtitleText, &MEDIASUBTYPE_UTF8},
    {"D_WEBVTT/SUBTITLES", SubtitleKind::Text, &FORMAT_SubtitleText, &MEDIASUBTYPE_UTF8},
    {"D_WEBVTT/CAPTIONS", SubtitleKind::Text, &FORMAT_SubtitleText, &MEDIASUBTYPE_UTF8},
};

// The next code point of UTF-8 text at *p (before end), advancing *p; U+FFFD for a byte that does
// not start a well-formed sequence (one byte is taken then).
std::uint32_t NextCodePoint(const BYTE** p, const BYTE* end) {
  const BYTE lead = **p;
  ++*p;
  if (lead < 0x80) return lead;
  int more = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (more < 0 || lead > 0xF4 || end - *p < more) return 0xFFFD;
  std::uint32_t cp = lead & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    if (((*p)[i] & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | ((*p)[i] & 0x3F);
  }
  static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  *p += more;
  return cp;
}

// The SUBTITLEINFO block: the language (three ASCII letters; anything else leaves the field empty), the
// name as UTF-16 (cut to 255 units, never inside a surrogate pair), and CodecPrivate at dwOffset.
HRESULT BuildSubtitleInfo(const TrackSettings& track, CMediaTypeData* mt) {
  const PrivateData cp(track);
  HRESULT hr = mt->AllocateFormat(sizeof(SUBTITLEINFO) + static_cast<std::size_t>(cp.size));
  if (FAILED(hr)) return hr;
  BYTE* block = mt->format();
  PutLe32(block + offsetof(SUBTITLEINFO, dwOffset), sizeof(SUBTITLEINFO));
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (track.Language != nullptr && track.LanguageLength == 3 && letter(track.Language[0]) &&
      letter(track.Language[1]) && letter(track.Language[2])) {
    std::memcpy(block + offsetof(SUBTITLEINFO, IsoLang), track.Language, 3);
  }
  if (track.Name != nullptr) {
    constexpr std::size_t kRoom = 255;
    const auto* p = reinterpret_cast<const BYTE*>(track.Name);
    const BYTE* end = p + track.NameLength;
    BYTE* name = block + offsetof(SUBTITLEINFO, TrackName);
    std::size_t units = 0;
    while (p < end) {
      const std::uint32_t c = NextCodePoint(&p, end);
      if (c == 0) break;
      if (c >= 0x10000) {
        if (units + 2 > kRoom) break;
        PutLe16(name + 2 * units++, 0xD800 + ((c - 0x10000) >> 10));
        PutLe16(name + 2 * units++, 0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        if (units + 1 > kRoom) break;
        PutLe16(name + 2 * units++, c);
      }
    }
  }
  if (cp.size != 0) std::memcpy(block + sizeof(SUBTITLEINFO), cp.data, cp.size);
  return S_OK;
}

// Puts the renderers' text type in front of the types built so far.
HRESULT PrependRendererTextType(const TrackSettings& track, const GUID& subtype, CTrackMediaTypes* out) {
  if (out->count >= CTrackMediaTypes::kMaxTypes) return E_FAIL;
  CMediaTypeData type;
  type.majortype = MEDIATYPE_TextSubtitle;
  type.subtype = subtype;
  type.formattype = FORMAT_SubtitleInfo;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = 1;
  HRESULT hr = BuildSubtitleInfo(track, &type);
  if (FAILED(hr)) return hr;
  for (int i = out->count; i > 0; --i) out->types[i] = std::move(out->types[i - 1]);
  out->types[0] = std::move(type);
  ++out->count;
  return S_OK;
}

// Appends a copy of the first type under other major and sub types. A copy that cannot be made
// is dropped and its failure recorded for the hand-over; false then, and no further type follows.
bool AppendCopy(CTrackMediaTypes* out, const GUID& majortype, const GUID& subtype) {
  CMediaTypeData* copy = out->Append();
  HRESULT hr = copy->CopyFrom(out->types[0]);
  if (FAILED(hr)) {
    out->DropLast(hr);
    return false;
  }
  copy->majortype = majortype;
  copy->subtype = subtype;
  return true;
}

HRESULT BuildSubtitleTypesInto(const TrackSettings& track, const BuildContext& context, CTrackMediaTypes* out) {
  const SubtitleCodecRow* row = nullptr;
  for (const SubtitleCodecRow& candidate : kSubtitleCodecs) {
    if (CodecIdEquals(track, candidate.codecId)) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) {
    if (!context.quiet) Trace(4, "MKVSplitter 0x%x Can't support this subtitle", TraceAddress(context.filter));
    return E_FAIL;
  }

  CMediaTypeData* first = out->Append();
  first->majortype = MEDIATYPE_Subtitle;
  first->formattype = *row->formattype;
  first->bFixedSizeSamples = TRUE;
  first->lSampleSize = 1;
  HRESULT hr = S_OK;
  switch (row->kind) {
    case SubtitleKind::Text:
      first->subtype = MEDIASUBTYPE_SubtitleText;
      if (context.pictureInfo != nullptr && AppendCopy(out, MEDIATYPE_SubtitleAlt, MEDIASUBTYPE_SubtitleTextAlt)) {
        out->types[1].formattype = FORMAT_VideoPictureInfo;
        HRESULT copied =
            out->types[1].SetFormat(reinterpret_cast<const BYTE*>(context.pictureInfo), sizeof(VideoPictureInfo));
        if (FAILED(copied)) out->DropLast(copied);
      }
      if (row->textSubtype != nullptr) hr = PrependRendererTextType(track, *row->textSubtype, out);
      break;
    case SubtitleKind::VobSub:
      first->subtype = MEDIASUBTYPE_VobSub;
      if (track.CodecPrivate != nullptr) hr = BuildVobSubBlock(track, context, first);
      if (SUCCEEDED(hr)) AppendCopy(out, MEDIATYPE_SubtitleAlt, MEDIASUBTYPE_VobSubAlt);
      break;
    case SubtitleKind::Pgs:
      first->subtype = MEDIASUBTYPE_PGS;
      if (AppendCopy(out, MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_PES_PGS)) {
        AppendCopy(out, MEDIATYPE_SubtitleAlt, MEDIASUBTYPE_PGS);
      }
      break;
  }
  return hr;
}

}  // namespace

HRESULT BuildSubtitleTypes(const TrackSettings& track, const BuildContext& context, CTrackMediaTypes* out) {
  if (out == nullptr) return E_POINTER;
  out->Reset();
  HRESULT hr = BuildSubtitleTypesInto(track, context, out);
  if (FAILED(hr)) {
    out->Reset();
    return hr;
  }
  out->pinName = kSubtitlePinName;
  SetTrackPinAttributes(track, &out->pin);
  out->pin.bufferSize = 0x20000;
  out->pin.bufferCount = 20;
  return S_OK;
}
