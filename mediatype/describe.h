// Text and JSON descriptions of media types, for `mkvsplit info` and diagnostics.
//
// Per media type: the major type, subtype and format type by name where they are known
// (platform/com/uuids.h; FOURCC and wave-format-tag subtypes as "FOURCC:XVID" or "TAG:0x2000";
// other GUIDs in registry form), the sample flags and size, the format block's length and its
// main fields (decoded only as far as the block is long enough for them), and with `verbose` the
// whole block in hex. Per track or pin: its types in offered order and, when known, the output
// buffer size and count.
//
// Text: one line per type, "type N: major=... subtype=... format=... fixed=1 temporal=0
// samplesize=1 formatsize=146", then an indented "fields: name=value ..." line and, verbose, a
// "hex: ..." line, each prefixed by `indent`; the pin's "buffers: size=N count=N" last.
// JSON: one object per type {"major","subtype","formattype","fixed","temporal","sampleSize",
// "formatSize","fields":{...},"hex"}; a pin is {"types":[...],"bufferSize":N,"bufferCount":N}.
// The output is appended; nothing else is touched. Allocation failures of std::string propagate
// as exceptions (the CLI's own affair).
#pragma once

#include <string>

#include "mediatype/builders.h"
#include "mediatype/media_type.h"
#include "platform/com/strmif.h"

struct DescribeOptions {
  bool json = false;
  bool verbose = false;
  const char* indent = "";  // text only: put before every line
};

// The name of a media GUID as described above.
std::string DescribeGuid(const GUID& guid);

// Bytes as lower-case hex digit pairs with separator between the pairs ("0b 77" for " ").
std::string HexBytes(const BYTE* data, std::size_t length, const char* separator);

// One media type; index is its 1-based position in the text form.
void DescribeMediaType(const AM_MEDIA_TYPE& mediaType, int index, const DescribeOptions& options, std::string* out);

// A pin's types (count of them at types) and its buffers; bufferSize and bufferCount of 0 are
// left out.
void DescribePinMediaTypes(const AM_MEDIA_TYPE* types, int count, LONG bufferSize, LONG bufferCount,
                           const DescribeOptions& options, std::string* out);

// The types a builder produced for a track, as its pin will offer them.
void DescribeTrackMediaTypes(const CTrackMediaTypes& types, const DescribeOptions& options, std::string* out);

// Describes the media types of a file's tracks as their pins would offer them, one track at a
// time in file order. It keeps the picture record of the last video track it built, as the filter
// does, so that a later text subtitle track shows its picture-record type. A track whose builder
// refuses it is described as "refused: E_FAIL (0x80004005)" (text) or {"refused":"E_FAIL"} (JSON).
class CTrackTypeDescriber {
 public:
  explicit CTrackTypeDescriber(const DescribeOptions& options) : m_options(options) {}

  // Appends the description; returns the builder's result (E_POINTER for a null argument).
  HRESULT Describe(const CTrackEntry* track, std::string* out);

 private:
  DescribeOptions m_options;
  VideoPictureInfo m_picture = {};
  bool m_hasPicture = false;
};
