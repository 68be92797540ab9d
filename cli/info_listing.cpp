// The element listing of mkvsplit info: what the engine found in the file's head (the EBML
// DocType, the Segment information, every track with its settings and the media types its pin
// would offer, the index elements, the region of cluster data that streaming reads; with verbose
// also every SeekHead entry and every cue point), as text or as the leading members of info's
// JSON object.
#include "cli/info_listing.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/json.h"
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
  const CTrackEntry* track;
  bool supported;
  const BYTE* stripping = nullptr;
  std::uint64_t strippingLength = 0;
};

const char* TrackTypeName(std::uint64_t type) {
  switch (type) {
    case TRACK_TYPE_VIDEO: return "video";
    case TRACK_TYPE_AUDIO: return "audio";
    case TRACK_TYPE_SUBTITLE: return "subtitle";
    default: return "other";
  }
}

std::string Number(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string JsonText(const ValueBuffer* value) {
  return value && value->data() ? JsonQuoted(value->c_str()) : "null";
}

const char* PlainText(const ValueBuffer* value) {
  return value && value->data() ? value->c_str() : "-";
}

double FrameRate(const CTrackEntry& track) {
  if (track.m_pVideo && track.m_pVideo->m_frameRate > 0) return track.m_pVideo->m_frameRate;
  if (track.m_defaultDuration > 0) return 1e9 / static_cast<double>(track.m_defaultDuration);
  return 0;
}

// The element name of a SeekHead entry's SeekID ("Cues"), or its hex value.
std::string SeekIdName(std::uint64_t id) {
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
      entryFn(segment.DataPosition() + entry->m_seekPosition, *entry);
    }
  }
  for (const CCues* cues : segment.m_cuesList) {
    for (const CCuePoint* point : cues->m_cuePoints) {
      for (const CCueTrackPosition* position : point->m_trackPositions) {
        cueFn(*point, *position, position->ClusterFilePosition(segment.DataPosition()));
      }
    }
  }
}

int CountCuePoints(const CSegment& segment) {
  int count = 0;
  for (const CCues* cues : segment.m_cuesList) count += static_cast<int>(cues->m_cuePoints.Count());
  return count;
}

// Where the stream length comes from, as info names it.
const char* DurationOriginName(CSegment::DurationOrigin origin) {
  switch (origin) {
    case CSegment::DurationOrigin::Info:
      return "info";
    case CSegment::DurationOrigin::LastCluster:
      return "last_cluster";
    default:
      return "none";
  }
}

// Video, audio and subtitle tracks get an output pin; their media types are what it offers.
bool IsStreamTrack(const CTrackEntry& track) {
  return track.m_trackType == TRACK_TYPE_VIDEO || track.m_trackType == TRACK_TYPE_AUDIO ||
         track.m_trackType == TRACK_TYPE_SUBTITLE;
}

void PrintText(std::FILE* out, const char* file, const CMkvElementParser& engine, const std::vector<TrackFacts>& tracks,
               bool verbose) {
  const CSegment& segment = *engine.m_pSegment;
  std::fprintf(out, "file: %s\n", file);
  std::fprintf(out, "doctype: %s\n", engine.m_pEBML ? PlainText(&engine.m_pEBML->m_docType) : "-");
  const CSegmentInfo* info = segment.m_pInfo;
  std::fprintf(out, "segment info:\n");
  std::fprintf(out, "  timecode scale: %llu\n", static_cast<unsigned long long>(segment.TimecodeScale()));
  if (info) {
    std::fprintf(out, "  duration: %s\n", Number(info->m_duration).c_str());
    std::fprintf(out, "  title: %s\n", PlainText(info->Title()));
    std::fprintf(out, "  muxing app: %s\n", PlainText(info->MuxingApp()));
    std::fprintf(out, "  writing app: %s\n", PlainText(info->WritingApp()));
  }
  DescribeOptions typeOptions;
  typeOptions.verbose = verbose;
  typeOptions.indent = "    ";
  CTrackTypeDescriber describer(typeOptions);
  for (const TrackFacts& facts : tracks) {
    const CTrackEntry& t = *facts.track;
    std::fprintf(out, "track %llu: %s\n", static_cast<unsigned long long>(t.m_trackNumber),
                TrackTypeName(t.m_trackType));
    std::fprintf(out, "  codec id: %s\n", PlainText(t.CodecId()));
    std::fprintf(out, "  codec: %s (0x%llx)\n", CodecValueName(t.m_codec),
                static_cast<unsigned long long>(t.m_codec));
    std::fprintf(out, "  language: %s\n", PlainText(&t.m_language));
    std::fprintf(out, "  name: %s\n", PlainText(t.Name()));
    std::fprintf(out, "  flags: enabled=%llu default=%llu forced=%llu\n",
                static_cast<unsigned long long>(t.m_flagEnabled),
                static_cast<unsigned long long>(t.m_flagDefault),
                static_cast<unsigned long long>(t.m_flagForced));
    if (const CVideo* v = t.m_pVideo) {
      std::fprintf(out, "  video: %llux%llu, display %llux%llu, frame rate %s\n",
                  static_cast<unsigned long long>(v->m_pixelWidth),
                  static_cast<unsigned long long>(v->m_pixelHeight),
                  static_cast<unsigned long long>(v->m_displayWidth),
                  static_cast<unsigned long long>(v->m_displayHeight), Number(FrameRate(t)).c_str());
    }
    if (const CAudio* a = t.m_pAudio) {
      std::fprintf(out, "  audio: %s Hz, %llu channels, %llu bits\n", Number(a->m_samplingFrequency).c_str(),
                  static_cast<unsigned long long>(a->m_channels),
                  static_cast<unsigned long long>(a->m_bitDepth));
    }
    if (t.m_codecDelay != 0 || t.m_seekPreRoll != 0) {
      std::fprintf(out, "  codec delay: %llu ns, seek preroll: %llu ns\n",
                  static_cast<unsigned long long>(t.m_codecDelay),
                  static_cast<unsigned long long>(t.m_seekPreRoll));
    }
    std::fprintf(out, "  encodings: %s\n", facts.supported ? "supported" : "unsupported");
    if (HasZlibFrames(&t) || HasZlibCodecPrivate(&t)) {
      std::fprintf(out, "  zlib: %s\n", HasZlibFrames(&t) ? (HasZlibCodecPrivate(&t) ? "frames, codec private" : "frames")
                                                    : "codec private");
    }
    std::fprintf(out, "  header stripping: %s\n",
                facts.stripping ? HexBytes(facts.stripping, static_cast<std::size_t>(facts.strippingLength), " ").c_str() : "none");
    if (IsStreamTrack(t)) {
      std::string types;
      describer.Describe(&t, &types);
      std::fprintf(out, "  media types:\n%s", types.c_str());
    }
  }
  std::fprintf(out, "seek heads: %u\n", segment.m_seekHeads.Count());
  std::fprintf(out, "cue points: %d\n", CountCuePoints(segment));
  if (verbose) {
    std::fprintf(out, "seek index:\n");
    WalkSeekIndex(
        segment,
        [&](std::uint64_t position, const CSeekEntry& entry) {
          std::fprintf(out, "  %s at %llu\n", SeekIdName(entry.m_seekId).c_str(),
                      static_cast<unsigned long long>(position));
        },
        [&](const CCuePoint& point, const CCueTrackPosition& track, std::uint64_t cluster) {
          std::fprintf(out, "  cue time %llu (%.3f s) track %llu cluster at %llu\n",
                      static_cast<unsigned long long>(point.m_cueTime),
                      static_cast<double>(segment.ToReferenceTime(point.m_cueTime)) / 1e7,
                      static_cast<unsigned long long>(track.m_cueTrack),
                      static_cast<unsigned long long>(cluster));
        });
  }
  std::fprintf(out, "first cluster: %llu\n", static_cast<unsigned long long>(segment.m_llFirstClusterPosition));
  std::fprintf(out, "scan end: %llu\n", static_cast<unsigned long long>(segment.m_llScanEnd));
  std::fprintf(out, "stream length: %lld (%s)\n", static_cast<long long>(segment.StreamLength()),
              DurationOriginName(segment.DurationSource()));
  std::fprintf(out, "unknown sizes: segment %s, clusters %u (met by the open scan)\n",
              segment.m_bUnknownSize ? "yes" : "no", segment.m_unknownClusters);
}

void PrintJson(std::FILE* out, const char* file, const CMkvElementParser& engine, const std::vector<TrackFacts>& tracks,
               bool verbose) {
  const CSegment& segment = *engine.m_pSegment;
  const CSegmentInfo* info = segment.m_pInfo;
  std::fprintf(out, "{\"file\":%s,\"doctype\":%s,", JsonQuoted(file).c_str(),
              engine.m_pEBML ? JsonText(&engine.m_pEBML->m_docType).c_str() : "null");
  std::fprintf(out, "\"info\":{\"timecode_scale\":%llu", static_cast<unsigned long long>(segment.TimecodeScale()));
  if (info) {
    std::fprintf(out, ",\"duration\":%s,\"title\":%s,\"muxing_app\":%s,\"writing_app\":%s",
                Number(info->m_duration).c_str(), JsonText(info->Title()).c_str(),
                JsonText(info->MuxingApp()).c_str(), JsonText(info->WritingApp()).c_str());
  }
  std::fprintf(out, "},\"tracks\":[");
  DescribeOptions typeOptions;
  typeOptions.json = true;
  typeOptions.verbose = verbose;
  CTrackTypeDescriber describer(typeOptions);
  bool first = true;
  for (const TrackFacts& facts : tracks) {
    const CTrackEntry& t = *facts.track;
    std::fprintf(out, "%s{\"number\":%llu,\"type\":%llu,\"type_name\":\"%s\",\"codec_id\":%s,"
                "\"codec\":\"%s\",\"codec_value\":%llu,\"language\":%s,\"name\":%s,"
                "\"enabled\":%llu,\"default\":%llu,\"forced\":%llu",
                first ? "" : ",", static_cast<unsigned long long>(t.m_trackNumber),
                static_cast<unsigned long long>(t.m_trackType), TrackTypeName(t.m_trackType),
                JsonText(t.CodecId()).c_str(), CodecValueName(t.m_codec),
                static_cast<unsigned long long>(t.m_codec), JsonText(&t.m_language).c_str(),
                JsonText(t.Name()).c_str(), static_cast<unsigned long long>(t.m_flagEnabled),
                static_cast<unsigned long long>(t.m_flagDefault),
                static_cast<unsigned long long>(t.m_flagForced));
    first = false;
    if (const CVideo* v = t.m_pVideo) {
      std::fprintf(out, ",\"pixel_width\":%llu,\"pixel_height\":%llu,\"display_width\":%llu,"
                  "\"display_height\":%llu,\"frame_rate\":%s",
                  static_cast<unsigned long long>(v->m_pixelWidth),
                  static_cast<unsigned long long>(v->m_pixelHeight),
                  static_cast<unsigned long long>(v->m_displayWidth),
                  static_cast<unsigned long long>(v->m_displayHeight), Number(FrameRate(t)).c_str());
    }
    if (const CAudio* a = t.m_pAudio) {
      std::fprintf(out, ",\"sampling_rate\":%s,\"channels\":%llu,\"bit_depth\":%llu",
                  Number(a->m_samplingFrequency).c_str(), static_cast<unsigned long long>(a->m_channels),
                  static_cast<unsigned long long>(a->m_bitDepth));
    }
    if (t.m_codecDelay != 0 || t.m_seekPreRoll != 0) {
      std::fprintf(out, ",\"codec_delay_ns\":%llu,\"seek_preroll_ns\":%llu",
                  static_cast<unsigned long long>(t.m_codecDelay),
                  static_cast<unsigned long long>(t.m_seekPreRoll));
    }
    if (HasZlibFrames(&t) || HasZlibCodecPrivate(&t)) {
      std::fprintf(out, ",\"zlib_frames\":%s,\"zlib_codec_private\":%s", HasZlibFrames(&t) ? "true" : "false",
                  HasZlibCodecPrivate(&t) ? "true" : "false");
    }
    std::string stripping = "null";
    if (facts.stripping) {
      stripping = "\"";
      stripping += HexBytes(facts.stripping, static_cast<std::size_t>(facts.strippingLength), "");
      stripping += "\"";
    }
    std::fprintf(out, ",\"encodings_supported\":%s,\"header_stripping\":%s", facts.supported ? "true" : "false",
                 stripping.c_str());
    if (IsStreamTrack(t)) {
      std::string types;
      describer.Describe(&t, &types);
      std::fprintf(out, ",\"media_types\":%s", types.c_str());
    }
    std::fprintf(out, "}");
  }
  std::fprintf(out, "]");
  if (verbose) {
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
          char text[160];
          std::snprintf(text, sizeof text, "%s{\"time\":%llu,\"reference_time\":%lld,\"track\":%llu,"
                        "\"cluster_position\":%llu}",
                        cues.empty() ? "" : ",", static_cast<unsigned long long>(point.m_cueTime),
                        static_cast<long long>(segment.ToReferenceTime(point.m_cueTime)),
                        static_cast<unsigned long long>(track.m_cueTrack),
                        static_cast<unsigned long long>(cluster));
          cues += text;
        });
    std::fprintf(out, ",\"seek_entries\":[%s],\"cues\":[%s]", entries.c_str(), cues.c_str());
  }
  std::fprintf(out, ",\"seek_heads\":%u,\"cue_points\":%d,\"first_cluster\":%llu,\"scan_end\":%llu",
              segment.m_seekHeads.Count(), CountCuePoints(segment),
              static_cast<unsigned long long>(segment.m_llFirstClusterPosition),
              static_cast<unsigned long long>(segment.m_llScanEnd));
  std::fprintf(out, ",\"stream_length\":%lld,\"duration_origin\":\"%s\","
              "\"unknown_sizes\":{\"segment\":%s,\"clusters\":%u}",
              static_cast<long long>(segment.StreamLength()),
              DurationOriginName(segment.DurationSource()),
              segment.m_bUnknownSize ? "true" : "false", segment.m_unknownClusters);
}


// The tracks in file order, with what both formats show of their encodings.
std::vector<TrackFacts> GatherTracks(const CMkvElementParser& engine) {
  std::vector<TrackFacts> tracks;
  for (const CTracks* list : engine.m_pSegment->m_tracksList) {
    for (const CTrackEntry* track : list->m_entries) {
      TrackFacts facts{track, HasSupportedEncodings(track)};
      if (GetHeaderStripping(track, &facts.stripping, &facts.strippingLength) != S_OK) {
        facts.stripping = nullptr;
        facts.strippingLength = 0;
      }
      tracks.push_back(facts);
    }
  }
  return tracks;
}

struct ListingCall {
  const InfoListingOptions* options;
  std::string* out;
  HRESULT hr = E_UNEXPECTED;  // until visited
};

void RenderVisit(const CMkvElementParser* engine, void* context) {
  auto* call = static_cast<ListingCall*>(context);
  call->hr = RenderInfoListing(*engine, *call->options, call->out);
}

}  // namespace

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
  const bool written = std::fclose(memory) == 0;
  if (written) out->append(buffer, size);
  std::free(buffer);
  return written ? S_OK : E_OUTOFMEMORY;
}

HRESULT RenderInfoListingOf(IBaseFilter* filter, const char* buildStamp, const InfoListingOptions& options,
                            std::string* out) {
  if (filter == nullptr || out == nullptr) return E_POINTER;
  IMkvEngineAccess* access = nullptr;
  HRESULT hr = filter->QueryInterface(IID_IMkvEngineAccess, reinterpret_cast<void**>(&access));
  if (FAILED(hr) || access == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  std::string text;
  ListingCall call{&options, &text};
  hr = access->VisitEngine(buildStamp, &RenderVisit, &call);
  access->Release();
  if (SUCCEEDED(hr)) hr = call.hr;
  if (FAILED(hr)) return hr;
  *out += text;
  return S_OK;
}

HRESULT RenderInfoListingOf(IBaseFilter* filter, const InfoListingOptions& options, std::string* out) {
  return RenderInfoListingOf(filter, NV_BUILD_STAMP, options, out);
}
