// The element listing of mkvsplit info: what the engine found in the file's head (the EBML
// DocType, the Segment information, every track with its settings and the media types its pin
// would offer, the index elements, the region of cluster data that streaming reads; with verbose
// also every SeekHead entry and every cue point), as text or as the leading members of info's
// JSON object.
#include "cli/info_listing.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/units.h"
#include "engine/engine.h"
#include "filter/engine_access.h"
#include "matroska/codec_id.h"
#include "matroska/content_zlib.h"
#include "matroska/ids.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "mediatype/describe.h"
#include "nv_build_stamp.h"
#include "platform/com/strmif.h"

namespace {

// What info prints, gathered from the engine once so that both formats show the same.
struct TrackFacts {
  // Borrowed from the engine's own tree, so a TrackFacts is good only while that engine is alive
  // and unchanged.
  const CTrackEntry* track;
  bool supported;
  // Null means that no header stripping was reported. Both printers test this pointer and not the
  // length.
  const BYTE* stripping = nullptr;
  std::uint64_t strippingLength = 0;
};

// Type values without a case of their own share "other"; the JSON form prints the number beside
// the name, so they can still be told apart there.
const char* TrackTypeName(std::uint64_t type) {
  switch (type) {
    case TRACK_TYPE_VIDEO: return "video";
    case TRACK_TYPE_AUDIO: return "audio";
    case TRACK_TYPE_SUBTITLE: return "subtitle";
    default: return "other";
  }
}

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// whatever the locale: 23.976 stays "23.976". That text fits in 32 characters, so result.ec is not
// looked at. The value must be finite, as "inf" and "nan" are not JSON numbers; the callers see to
// that.
std::string Number(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A text element's value; absent (null) when the element is missing.
const ValueBuffer* Present(const ValueBuffer* value) { return value && value->data() ? value : nullptr; }

// Dereferences value without a test, so callers check Present first and leave the whole member out
// when the element is missing.
std::string JsonText(const ValueBuffer* value) { return JsonQuoted(value->c_str()); }

// Takes a missing element too, which shows as "-". Control characters come out escaped, so a title
// with a line break in it cannot split the listing's line.
std::string PlainText(const ValueBuffer* value) {
  return Present(value) ? PrintableText(value->c_str()) : std::string("-");
}

// The frame rate: the stored FrameRate, else one over DefaultDuration; 0 when neither is known.
double FrameRate(const CTrackEntry& track) {
  // A NaN, infinite, zero or negative stored rate counts as not known and falls through to the
  // default duration.
  if (track.m_pVideo && std::isfinite(track.m_pVideo->m_frameRate) && track.m_pVideo->m_frameRate > 0) {
    return track.m_pVideo->m_frameRate;
  }
  // DefaultDuration is nanoseconds per frame: 40000000 gives 1e9 / 40000000 = 25 frames per
  // second. The test for zero also keeps the division finite.
  if (track.m_defaultDuration > 0) return 1e9 / static_cast<double>(track.m_defaultDuration);
  return 0;
}

// Nanoseconds as 100 ns units, rounded.
REFERENCE_TIME NsToReferenceTime(std::uint64_t ns) { return static_cast<REFERENCE_TIME>((ns + 50) / 100); }

// The Segment's Duration in 100 ns units; false when there is none (or it cannot be one).
bool SegmentDuration(const CSegment& segment, REFERENCE_TIME* out) {
  const CSegmentInfo* info = segment.m_pInfo;
  if (info == nullptr) return false;
  // Duration counts in units of the timecode scale, which is in nanoseconds. With a scale of
  // 1000000, a Duration of 5000 gives 5000 * 1000000 / 100 = 50000000 units, or 5 seconds.
  const double rt = info->m_duration * static_cast<double>(segment.TimecodeScale()) / 100.0;
  // The upper bound lies just below the largest 64-bit signed value (about 9.22e18), so llround
  // and the cast below cannot overflow. *out is left untouched on every false return.
  if (!std::isfinite(rt) || rt <= 0 || rt > 9.2e18) return false;
  *out = static_cast<REFERENCE_TIME>(std::llround(rt));
  return true;
}

// Nanoseconds for a text line: "6.5 ms", "80 ms", "1.2 s".
std::string HumanNs(std::uint64_t ns) {
  // From one second up the value is first rounded to 100 ns units, as FormatSeconds takes those;
  // below that it is shown in milliseconds, so 6500000 becomes 6.5 ms.
  if (ns >= 1000000000ull) return FormatSeconds(NsToReferenceTime(ns));
  return TrimmedNumber(static_cast<double>(ns) / 1e6, 3) + " ms";
}

// The element name of a SeekHead entry's SeekID ("Cues"), or its hex value.
std::string SeekIdName(std::uint64_t id) {
  // A plain search through the table, where the first match wins. An ID that is not in it still
  // gets a readable form, and 24 characters hold "0x", 16 hex digits and the terminator.
  for (const NamedElementId& named : kMatroskaIds) {
    if (named.id == id) return named.name;
  }
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(id));
  return text;
}

// Calls f(entry file position, entry) for every SeekHead entry, f(cue point, track position,
// cluster file position) for every cue track position.
template <class EntryFn, class CueFn>
void WalkSeekIndex(const CSegment& segment, EntryFn entryFn, CueFn cueFn) {
  for (const CSeekHead* head : segment.m_seekHeads) {
    for (const CSeekEntry* entry : head->m_entries) {
      // A SeekHead stores positions relative to the start of the Segment's data. With data
      // starting at 52, a stored 1000 is reported as file position 1052.
      entryFn(segment.DataPosition() + entry->m_seekPosition, *entry);
    }
  }
  for (const CCues* cues : segment.m_cuesList) {
    for (const CCuePoint* point : cues->m_cuePoints) {
      // A cue point may hold positions for several tracks. cueFn then runs once for each with the
      // same point, so the verbose listing can show more cues than CountCuePoints returns.
      for (const CCueTrackPosition* position : point->m_trackPositions) {
        cueFn(*point, *position, position->ClusterFilePosition(segment.DataPosition()));
      }
    }
  }
}

// Sums the points over all Cues elements and does not look at their track positions: a point with
// two track positions counts once.
int CountCuePoints(const CSegment& segment) {
  int count = 0;
  for (const CCues* cues : segment.m_cuesList) count += static_cast<int>(cues->m_cuePoints.Count());
  return count;
}

// Where the stream length comes from, as info names it (JSON), and in words (text).
const char* DurationOriginName(CSegment::DurationOrigin origin) {
  // These words are values in the JSON output, so programs may depend on them; the wording for
  // people is kept apart in DurationOriginWords.
  switch (origin) {
    case CSegment::DurationOrigin::Info:
      return "info";
    case CSegment::DurationOrigin::LastCluster:
      return "last_cluster";
    default:
      return "none";
  }
}
const char* DurationOriginWords(CSegment::DurationOrigin origin) {
  switch (origin) {
    case CSegment::DurationOrigin::Info:
      return "the Segment's Duration";
    case CSegment::DurationOrigin::LastCluster:
      return "the end of the last Cluster";
    default:
      return "unknown";
  }
}

// Video, audio and subtitle tracks get an output pin; their media types are what it offers.
bool IsStreamTrack(const CTrackEntry& track) {
  // Both printers ask the describer for media types only when this holds, so any other track is
  // listed without them.
  return track.m_trackType == TRACK_TYPE_VIDEO || track.m_trackType == TRACK_TYPE_AUDIO ||
         track.m_trackType == TRACK_TYPE_SUBTITLE;
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }
const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Call it only when at least one of the two checks holds. The last branch does not test again: no
// zlib frames is taken to mean that the codec private data is compressed.
std::string ZlibWords(const CTrackEntry& t) {
  return HasZlibFrames(&t) ? (HasZlibCodecPrivate(&t) ? "frames, codec private" : "frames") : "codec private";
}

void PrintText(std::FILE* out, const char* file, const CMkvElementParser& engine, const std::vector<TrackFacts>& tracks,
               bool verbose) {
  // The engine must already hold a Segment, as the pointer is dereferenced without a test. The
  // EBML header and the Segment information, by contrast, may be missing and are tested below.
  const CSegment& segment = *engine.m_pSegment;
  std::fprintf(out, "file: %s\n", PrintableText(file).c_str());
  std::fprintf(out, "doctype: %s\n", engine.m_pEBML ? PlainText(&engine.m_pEBML->m_docType).c_str() : "-");
  const CSegmentInfo* info = segment.m_pInfo;
  std::fprintf(out, "segment info:\n");
  std::fprintf(out, "  timecode scale: %llu ns\n", static_cast<unsigned long long>(segment.TimecodeScale()));
  REFERENCE_TIME duration = 0;
  if (SegmentDuration(segment, &duration)) std::fprintf(out, "  duration: %s\n", FormatSeconds(duration).c_str());
  if (info) {
    if (Present(info->Title())) std::fprintf(out, "  title: %s\n", PlainText(info->Title()).c_str());
    if (Present(info->MuxingApp())) std::fprintf(out, "  muxing app: %s\n", PlainText(info->MuxingApp()).c_str());
    if (Present(info->WritingApp())) std::fprintf(out, "  writing app: %s\n", PlainText(info->WritingApp()).c_str());
  }
  DescribeOptions typeOptions;
  typeOptions.verbose = verbose;
  // Four spaces put the types one level below the "media types:" heading, which itself is indented
  // by two.
  typeOptions.indent = "    ";
  // One describer serves all tracks of the listing, in the order in which they were gathered.
  CTrackTypeDescriber describer(typeOptions);
  for (const TrackFacts& facts : tracks) {
    const CTrackEntry& t = *facts.track;
    std::fprintf(out, "track %llu: %s\n", static_cast<unsigned long long>(t.m_trackNumber),
                 TrackTypeName(t.m_trackType));
    if (Present(t.CodecId())) std::fprintf(out, "  codec id: %s\n", PlainText(t.CodecId()).c_str());
    std::fprintf(out, "  codec: %s (0x%llx)\n", CodecValueName(t.m_codec), static_cast<unsigned long long>(t.m_codec));
    if (Present(&t.m_language)) std::fprintf(out, "  language: %s\n", PlainText(&t.m_language).c_str());
    if (Present(t.Name())) std::fprintf(out, "  name: %s\n", PlainText(t.Name()).c_str());
    std::fprintf(out, "  flags: enabled=%s default=%s forced=%s\n", YesNo(t.m_flagEnabled != 0),
                 YesNo(t.m_flagDefault != 0), YesNo(t.m_flagForced != 0));
    if (const CVideo* v = t.m_pVideo) {
      std::string line = std::to_string(v->m_pixelWidth) + "x" + std::to_string(v->m_pixelHeight);
      // The display size is shown only when both sides are set; a lone width or height would not
      // make a size.
      if (v->m_displayWidth != 0 && v->m_displayHeight != 0) {
        line += ", display " + std::to_string(v->m_displayWidth) + "x" + std::to_string(v->m_displayHeight);
      }
      if (FrameRate(t) > 0) line += ", " + FormatFrameRate(FrameRate(t));
      std::fprintf(out, "  video: %s\n", line.c_str());
    }
    if (const CAudio* a = t.m_pAudio) {
      std::string line = FormatHertz(a->m_samplingFrequency) + ", " + FormatCount(a->m_channels, "channel");
      // Zero stands for a bit depth that is not known, so the part is left out and not printed as
      // "0 bits".
      if (a->m_bitDepth != 0) line += ", " + FormatCount(a->m_bitDepth, "bit");
      std::fprintf(out, "  audio: %s\n", line.c_str());
    }
    if (t.m_codecDelay != 0) std::fprintf(out, "  codec delay: %s\n", HumanNs(t.m_codecDelay).c_str());
    if (t.m_seekPreRoll != 0) std::fprintf(out, "  seek preroll: %s\n", HumanNs(t.m_seekPreRoll).c_str());
    std::fprintf(out, "  encodings: %s\n", facts.supported ? "supported" : "unsupported");
    if (HasZlibFrames(&t) || HasZlibCodecPrivate(&t)) std::fprintf(out, "  zlib: %s\n", ZlibWords(t).c_str());
    if (facts.stripping) {
      std::fprintf(out, "  header stripping: %s\n",
                   HexBytes(facts.stripping, static_cast<std::size_t>(facts.strippingLength), " ").c_str());
    }
    if (IsStreamTrack(t)) {
      // A new string for each track, so that one track's types cannot run into the next one's. The
      // format below adds no line end after them: the text has to bring its own.
      std::string types;
      describer.Describe(&t, &types);
      std::fprintf(out, "  media types:\n%s", NormalizedMediaTypeText(types).c_str());
    }
  }
  std::fprintf(out, "seek heads: %u\n", segment.m_seekHeads.Count());
  std::fprintf(out, "cue points: %d\n", CountCuePoints(segment));
  if (verbose) {
    std::fprintf(out, "seek index:\n");
    // WalkSeekIndex hands over finished file positions, so both callbacks print them as they come.
    // All SeekHead entries precede the first cue.
    WalkSeekIndex(
        segment,
        [&](std::uint64_t position, const CSeekEntry& entry) {
          std::fprintf(out, "  %s at %llu\n", SeekIdName(entry.m_seekId).c_str(),
                       static_cast<unsigned long long>(position));
        },
        [&](const CCuePoint& point, const CCueTrackPosition& track, std::uint64_t cluster) {
          std::fprintf(out, "  cue %s track %llu cluster at %llu\n",
                       FormatClock(segment.ToReferenceTime(point.m_cueTime)).c_str(),
                       static_cast<unsigned long long>(track.m_cueTrack), static_cast<unsigned long long>(cluster));
        });
  }
  std::fprintf(out, "first cluster: %llu\n", static_cast<unsigned long long>(segment.m_llFirstClusterPosition));
  std::fprintf(out, "scan end: %llu\n", static_cast<unsigned long long>(segment.m_llScanEnd));
  // An origin alone is not enough: a length of zero or less is reported as unknown too. PrintJson
  // tests the opposite condition before it writes stream_length.
  if (segment.DurationSource() == CSegment::DurationOrigin::None || segment.StreamLength() <= 0) {
    std::fprintf(out, "stream length: unknown\n");
  } else {
    std::fprintf(out, "stream length: %s (from %s)\n", FormatClock(segment.StreamLength()).c_str(),
                 DurationOriginWords(segment.DurationSource()));
  }
  std::fprintf(out, "unknown sizes: segment %s, clusters %u (met by the open scan)\n",
               segment.m_bUnknownSize ? "yes" : "no", segment.m_unknownClusters);
}

void PrintJson(std::FILE* out, const char* file, const CMkvElementParser& engine, const std::vector<TrackFacts>& tracks,
               bool verbose) {
  const CSegment& segment = *engine.m_pSegment;
  const CSegmentInfo* info = segment.m_pInfo;
  // Opens the object and does not close it, so the caller can add more members, each starting with
  // a comma, and then the brace.
  std::fprintf(out, "{\"file\":%s", JsonQuoted(file).c_str());
  // Missing elements are left out of the object in place of being written as null or as an empty
  // string; a reader has to test for the member.
  if (engine.m_pEBML && Present(&engine.m_pEBML->m_docType)) {
    std::fprintf(out, ",\"doctype\":%s", JsonText(&engine.m_pEBML->m_docType).c_str());
  }
  std::fprintf(out, ",\"info\":{\"timecode_scale\":%llu", static_cast<unsigned long long>(segment.TimecodeScale()));
  REFERENCE_TIME duration = 0;
  // Times in the JSON form are plain integers in 100 ns units, where the text form rounds them for
  // people: 5 seconds is 50000000 here.
  if (SegmentDuration(segment, &duration)) std::fprintf(out, ",\"duration\":%lld", static_cast<long long>(duration));
  if (info) {
    if (Present(info->Title())) std::fprintf(out, ",\"title\":%s", JsonText(info->Title()).c_str());
    if (Present(info->MuxingApp())) std::fprintf(out, ",\"muxing_app\":%s", JsonText(info->MuxingApp()).c_str());
    if (Present(info->WritingApp())) std::fprintf(out, ",\"writing_app\":%s", JsonText(info->WritingApp()).c_str());
  }
  std::fprintf(out, "},\"tracks\":[");
  DescribeOptions typeOptions;
  typeOptions.json = true;
  typeOptions.verbose = verbose;
  CTrackTypeDescriber describer(typeOptions);
  bool first = true;
  for (const TrackFacts& facts : tracks) {
    const CTrackEntry& t = *facts.track;
    std::fprintf(out, "%s{\"number\":%llu,\"type\":%llu,\"type_name\":\"%s\"", first ? "" : ",",
                 static_cast<unsigned long long>(t.m_trackNumber), static_cast<unsigned long long>(t.m_trackType),
                 TrackTypeName(t.m_trackType));
    // Cleared right after the opening of the first track, so every later one starts with the
    // separating comma.
    first = false;
    if (Present(t.CodecId())) std::fprintf(out, ",\"codec_id\":%s", JsonText(t.CodecId()).c_str());
    std::fprintf(out, ",\"codec\":\"%s\",\"codec_value\":%llu", CodecValueName(t.m_codec),
                 static_cast<unsigned long long>(t.m_codec));
    if (Present(&t.m_language)) std::fprintf(out, ",\"language\":%s", JsonText(&t.m_language).c_str());
    if (Present(t.Name())) std::fprintf(out, ",\"name\":%s", JsonText(t.Name()).c_str());
    std::fprintf(out, ",\"enabled\":%s,\"default\":%s,\"forced\":%s", TrueFalse(t.m_flagEnabled != 0),
                 TrueFalse(t.m_flagDefault != 0), TrueFalse(t.m_flagForced != 0));
    if (const CVideo* v = t.m_pVideo) {
      std::fprintf(out, ",\"pixel_width\":%llu,\"pixel_height\":%llu", static_cast<unsigned long long>(v->m_pixelWidth),
                   static_cast<unsigned long long>(v->m_pixelHeight));
      if (v->m_displayWidth != 0 && v->m_displayHeight != 0) {
        std::fprintf(out, ",\"display_width\":%llu,\"display_height\":%llu",
                     static_cast<unsigned long long>(v->m_displayWidth),
                     static_cast<unsigned long long>(v->m_displayHeight));
      }
      if (FrameRate(t) > 0) std::fprintf(out, ",\"frame_rate\":%s", Number(FrameRate(t)).c_str());
    }
    if (const CAudio* a = t.m_pAudio) {
      // JSON has no NaN or infinity, so a sampling frequency that is not finite is written as 0
      // and the member stays a valid number.
      std::fprintf(out, ",\"sampling_rate\":%s,\"channels\":%llu",
                   Number(std::isfinite(a->m_samplingFrequency) ? a->m_samplingFrequency : 0).c_str(),
                   static_cast<unsigned long long>(a->m_channels));
      if (a->m_bitDepth != 0) std::fprintf(out, ",\"bit_depth\":%llu", static_cast<unsigned long long>(a->m_bitDepth));
    }
    // Stored in nanoseconds, written in 100 ns units like the other times: 6500000 becomes 65000.
    if (t.m_codecDelay != 0) std::fprintf(out, ",\"codec_delay\":%lld", static_cast<long long>(NsToReferenceTime(t.m_codecDelay)));
    if (t.m_seekPreRoll != 0) {
      std::fprintf(out, ",\"seek_preroll\":%lld", static_cast<long long>(NsToReferenceTime(t.m_seekPreRoll)));
    }
    std::fprintf(out, ",\"encodings_supported\":%s", TrueFalse(facts.supported));
    if (HasZlibFrames(&t) || HasZlibCodecPrivate(&t)) {
      std::fprintf(out, ",\"zlib_frames\":%s,\"zlib_codec_private\":%s", TrueFalse(HasZlibFrames(&t)),
                   TrueFalse(HasZlibCodecPrivate(&t)));
    }
    if (facts.stripping) {
      // Hex digits need no escaping, so the bytes are put straight between quotes. The empty
      // separator gives one unbroken run, where the text form puts spaces between them.
      std::fprintf(out, ",\"header_stripping\":\"%s\"",
                   HexBytes(facts.stripping, static_cast<std::size_t>(facts.strippingLength), "").c_str());
    }
    if (IsStreamTrack(t)) {
      std::string types;
      describer.Describe(&t, &types);
      // Inserted without quotes: with json set, the describer's output has to be a complete JSON
      // value by itself, and the normalizing step keeps its structure.
      std::fprintf(out, ",\"media_types\":%s", NormalizedMediaTypeJson(types).c_str());
    }
    std::fprintf(out, "}");
  }
  std::fprintf(out, "]");
  if (verbose) {
    // One walk fills both strings, and they are printed together afterwards as two separate
    // arrays. A string that is still empty marks the first element, which gets no comma.
    std::string entries;
    std::string cues;
    WalkSeekIndex(
        segment,
        [&](std::uint64_t position, const CSeekEntry& entry) {
          char text[128];
          std::snprintf(text, sizeof text, "%s{\"id\":\"%s\",\"position\":%llu}", entries.empty() ? "" : ",",
                        SeekIdName(entry.m_seekId).c_str(), static_cast<unsigned long long>(position));
          entries += text;
        },
        [&](const CCuePoint& point, const CCueTrackPosition& track, std::uint64_t cluster) {
          // Large enough for the fixed text of about 40 characters and three 64-bit numbers of at
          // most 20 characters each, so no element is cut short.
          char text[160];
          std::snprintf(text, sizeof text, "%s{\"time\":%lld,\"track\":%llu,\"cluster_position\":%llu}",
                        cues.empty() ? "" : ",", static_cast<long long>(segment.ToReferenceTime(point.m_cueTime)),
                        static_cast<unsigned long long>(track.m_cueTrack), static_cast<unsigned long long>(cluster));
          cues += text;
        });
    std::fprintf(out, ",\"seek_entries\":[%s],\"cues\":[%s]", entries.c_str(), cues.c_str());
  }
  std::fprintf(out, ",\"seek_heads\":%u,\"cue_points\":%d,\"first_cluster\":%llu,\"scan_end\":%llu",
               segment.m_seekHeads.Count(), CountCuePoints(segment),
               static_cast<unsigned long long>(segment.m_llFirstClusterPosition),
               static_cast<unsigned long long>(segment.m_llScanEnd));
  if (segment.DurationSource() != CSegment::DurationOrigin::None && segment.StreamLength() > 0) {
    std::fprintf(out, ",\"stream_length\":%lld", static_cast<long long>(segment.StreamLength()));
  }
  // Written even when stream_length was left out, so a reader can find an origin other than "none"
  // with no length beside it.
  std::fprintf(out, ",\"duration_origin\":\"%s\",\"unknown_sizes\":{\"segment\":%s,\"clusters\":%u}",
               DurationOriginName(segment.DurationSource()), TrueFalse(segment.m_bUnknownSize),
               segment.m_unknownClusters);
}


// The tracks in file order, with what both formats show of their encodings.
std::vector<TrackFacts> GatherTracks(const CMkvElementParser& engine) {
  std::vector<TrackFacts> tracks;
  for (const CTracks* list : engine.m_pSegment->m_tracksList) {
    for (const CTrackEntry* track : list->m_entries) {
      TrackFacts facts{track, HasSupportedEncodings(track)};
      // Only S_OK counts as an answer, not other success codes. Both fields are then cleared, as
      // the call may have written to them and the printers go by the pointer alone.
      if (GetHeaderStripping(track, &facts.stripping, &facts.strippingLength) != S_OK) {
        facts.stripping = nullptr;
        facts.strippingLength = 0;
      }
      tracks.push_back(facts);
    }
  }
  return tracks;
}

// Carries the arguments and the result of one rendering through the single untyped context pointer
// that VisitEngine passes on.
struct ListingCall {
  const InfoListingOptions* options;
  std::string* out;
  // Starting as a failure means that a VisitEngine which succeeds without ever calling back is not
  // taken for a finished listing.
  HRESULT hr = E_UNEXPECTED;  // until visited
};

// The callback has no return value, so the rendering's result travels back in call->hr. The
// context must be the ListingCall that RenderInfoListingOf set up.
void RenderVisit(const CMkvElementParser* engine, void* context) {
  auto* call = static_cast<ListingCall*>(context);
  call->hr = RenderInfoListing(*engine, *call->options, call->out);
}

}  // namespace

// Both printers write to a stdio stream, here one that grows in memory; its contents go to *out in
// one step at the end. The track facts are gathered once beforehand and passed to whichever
// printer is chosen. *out must not be null, which is not tested here.
HRESULT RenderInfoListing(const CMkvElementParser& engine, const InfoListingOptions& options, std::string* out) {
  const std::vector<TrackFacts> tracks = GatherTracks(engine);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  if (memory == nullptr) return E_OUTOFMEMORY;
  if (options.json) {
    PrintJson(memory, options.file, engine, tracks, options.verbose);
  } else {
    PrintText(memory, options.file, engine, tracks, options.verbose);
  }
  // Closing flushes the stream, and only then are buffer and size sure to describe the whole text,
  // so this must come before the append. A failed close means that the text may be incomplete, and
  // none of it is used.
  const bool written = std::fclose(memory) == 0;
  if (written) out->append(buffer, size);
  // The memory of open_memstream belongs to the caller once the stream is closed, and has to be
  // freed whether or not the text was used.
  std::free(buffer);
  return written ? S_OK : E_OUTOFMEMORY;
}

// Asks the filter for its engine access and lets that call RenderVisit with the engine, so the
// engine pointer is used only inside the visit and not kept.
HRESULT RenderInfoListingOf(IBaseFilter* filter, const char* buildStamp, const InfoListingOptions& options,
                            std::string* out) {
  if (filter == nullptr || out == nullptr) return E_POINTER;
  IMkvEngineAccess* access = nullptr;
  HRESULT hr = filter->QueryInterface(IID_IMkvEngineAccess, reinterpret_cast<void**>(&access));
  if (FAILED(hr) || access == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  // Rendered into a local string first: *out changes only after both the visit and the rendering
  // have succeeded.
  std::string text;
  ListingCall call{&options, &text};
  // call and text are locals, so the visit has to be over when this returns; call.hr is read right
  // afterwards.
  hr = access->VisitEngine(buildStamp, &RenderVisit, &call);
  // Released before the result is examined, so failure and success both give the reference back.
  access->Release();
  // A refusal by VisitEngine takes precedence; the rendering's own result matters only when the
  // visit itself went through.
  if (SUCCEEDED(hr)) hr = call.hr;
  if (FAILED(hr)) return hr;
  *out += text;
  return S_OK;
}

HRESULT RenderInfoListingOf(IBaseFilter* filter, const InfoListingOptions& options, std::string* out) {
  return RenderInfoListingOf(filter, NV_BUILD_STAMP, options, out);
}
