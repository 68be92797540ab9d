// Streaming: the engine's walk over cluster data handed over chunk by chunk, block dispatch to
// the track processors, and the processors that time-stamp blocks and hand their frames to the
// output pins.
//
// Everything is parsed in place: no element objects are made for clusters or blocks, the one
// block record m_block is reused for every block, and frames reach the pins as pointers into the
// caller's chunk. Nothing is allocated per block.
#include <cstring>

#include "ebml/element_cursor.h"
#include "ebml/primitives.h"
#include "matroska/cluster_contents.h"
#include "engine/engine.h"
#include "matroska/content_zlib.h"
#include "matroska/ids.h"
#include "platform/com/uuids.h"
#include "platform/os/trace.h"

namespace {

// The Xiph-laced packets of a CodecPrivate: a count byte (packets - 1), the sizes of all packets
// but the last as runs of bytes summed up to the first byte below 255, then the packets. false
// when the header runs past the data or the sizes claim more than there is.
bool SplitXiphPackets(const BYTE* data, std::uint64_t length, std::uint64_t* headerLength,
                      FrameSizeList* sizes) {
  sizes->Clear();
  if (length == 0) return false;
  const std::uint32_t explicitCount = data[0];
  std::uint64_t offset = 1;
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < explicitCount; ++i) {
    std::uint64_t size = 0;
    for (;;) {
      if (offset >= length) return false;
      const BYTE b = data[offset++];
      size += b;
      if (b != 255) break;
    }
    sum += size;
    if (sum > length) return false;
    sizes->Append(size);
  }
  if (sum > length - offset) return false;
  sizes->Append(length - offset - sum);
  *headerLength = offset;
  return true;
}

// position + size, held at the largest position for sizes that reach past it (an all-ones
// unknown size).
LONGLONG SaturatingEnd(LONGLONG position, std::uint64_t size) {
  const std::uint64_t room = static_cast<std::uint64_t>(INT64_MAX - position);
  return size > room ? INT64_MAX : position + static_cast<LONGLONG>(size);
}

// The first byte of every Cluster header.
constexpr BYTE kClusterIdFirstByte = static_cast<BYTE>(MkvId::Cluster >> 24);

}  // namespace

// ParseData: one pass over the chunk (ChunkWalk). offset is the cursor (the first unhandled
// byte) and also the count of bytes finished with; every element, header included, is counted
// once it is handled, so the bytes handed over again always start at an element boundary (or,
// while sync is lost, at the next byte to scan). The states are ChunkWalk::State; the method
// that handles each row is named after the row.
//
//   state          next state     when
//   kElementStart  kDone          no bytes left; the ID or size runs past the chunk; a Block,
//                                 BlockGroup, Timecode or stepped element does not fit whole
//                                 (ReadHeader, HandleWhole)
//   kElementStart  kDone          flushing: everything counted
//   kElementStart  kScan (+1 byte) the ID or size is malformed; a non-Cluster element larger than
//                                 the current cluster, reaching past its end, or (other than a
//                                 block, below) larger than the caller can ever hold; sync lost
//                                 and the ID is not Cluster; a bad Timecode or block header; a
//                                 block of a track Tracks does not list; a processor failure
//                                 (LoseSync)
//   kElementStart  kElementStart  Cluster: its header only, children follow (EnterCluster);
//                                 BlockGroup: scanned, its header only; Block: dispatched and
//                                 stepped over (DispatchBlock); Timecode: read; stepped element:
//                                 over it whole (HandleWhole)
//   kElementStart  kDone          a Block or BlockGroup larger than the caller can ever hold in
//                                 a cluster of known size: the chunk is finished with, and the
//                                 block's rest is dropped from the next chunks (trace line;
//                                 DropLargeBlock)
//   kElementStart  kElementStart  an element outside the cluster-level set inside the BlockGroup
//                                 entered last: stepped over (HandleOutside, as the next rows)
//   kElementStart  kElementStart  in a Cluster of unknown size, a top-level element (Cues, Tags,
//                                 ...): the Cluster ends; the element is stepped over whole (it
//                                 is waited for when the chunk ends inside it)
//   kElementStart  kScan (+1 byte) in a Cluster of unknown size, any other element outside the
//                                 cluster-level set
//   kElementStart  kElementStart  any other element outside the cluster-level set: sync is lost
//                                 and the rest of the current cluster is dropped (stepped over
//                                 when in the chunk, else scanned)
//   kScan          kElementStart  a byte that can begin a Cluster ID (ScanForCluster)
//   kScan          kDone          none in the rest of the chunk: all of it counted
// kScan is the resync mode: one byte at a time until a Cluster ID with a readable size (the
// bytes that cannot begin a Cluster ID are passed over in one step).
// The walk's steps run for every element of the stream: they are inlined into one loop, as if
// written in it, so that the walk's state stays in registers; the damage rows are kept out of it.
#if defined(__GNUC__)
#define NV_WALK_STEP [[gnu::always_inline]] inline
#define NV_WALK_COLD [[gnu::noinline, gnu::cold]]
#else
#define NV_WALK_STEP inline
#define NV_WALK_COLD
#endif

class CMkvElementParser::ChunkWalk {
 public:
  enum class State { kElementStart, kScan, kDone };

  ChunkWalk(CMkvElementParser* engine, const BYTE* data, std::uint64_t total, LONGLONG position)
      : m_engine(engine), m_data(data), m_total(total), m_position(position) {
    if (engine->m_llSkipBytes > 0) {
      // The rest of a block too large to hold, stepped over as it comes.
      m_offset = engine->m_llSkipBytes < total ? engine->m_llSkipBytes : total;
      engine->m_llSkipBytes -= m_offset;
    }
  }

  // Walks the chunk; the count of bytes finished with.
  NV_WALK_STEP std::uint64_t Run() {
    IMkvStreamHost* host = m_engine->m_pStreamHost;
    State state = State::kElementStart;
    while (state != State::kDone && m_offset < m_total) {
      if (host && host->IsInputFlushing()) {
        m_offset = m_total;
        break;
      }
      state = m_engine->m_bResync ? ScanForCluster() : State::kElementStart;
      if (state == State::kElementStart) state = ElementStart();
    }
    return m_offset;
  }

 private:
  // The element whose header was read last.
  struct Element {
    ElementId id = 0;
    std::uint64_t size = 0;
    std::uint64_t sizeLength = 0;
    std::uint64_t start = 0;   // offset of its ID in the chunk
    std::uint64_t header = 0;  // ID and size length
    std::uint64_t left = 0;    // bytes of the chunk after the header
    const BYTE* body = nullptr;
    LONGLONG bodyPosition = 0;
  };

  // kScan: while sync is lost only a Cluster header ends the scan: the bytes before the next one
  // that can begin it are passed over at once (a byte cut off at the chunk's end as the start of
  // a longer ID is no Cluster either, so it is counted too).
  NV_WALK_STEP State ScanForCluster() {
    if (m_data[m_offset] == kClusterIdFirstByte) return State::kElementStart;
    const void* next = std::memchr(m_data + m_offset, kClusterIdFirstByte, m_total - m_offset);
    if (!next) {
      m_offset = m_total;
      return State::kDone;
    }
    m_offset = static_cast<std::uint64_t>(static_cast<const BYTE*>(next) - m_data);
    return State::kElementStart;
  }

  // Sync is lost at the element starting at start: scan on from its second byte. The damage
  // that lost it is kept (not each step of the scan that follows).
  NV_WALK_COLD State LoseSync(std::uint64_t start, StatusCode why, ElementId id) {
    if (!m_engine->m_bResync) {
      m_engine->m_streamStatus = MakeStatus(why, id, static_cast<std::uint64_t>(m_position) + start);
    }
    m_offset = start + 1;
    m_engine->m_bResync = TRUE;
    return State::kScan;
  }

  // kElementStart: the element's header, then the row its kind and place select.
  NV_WALK_STEP State ElementStart() {
    Element e;
    const State read = ReadHeader(&e);
    if (read != State::kElementStart) return read;
    const ClusterChild kind = ClassifyClusterChild(e.id);
    if (kind == ClusterChild::Outside) return HandleOutside(e);
    m_engine->m_bResync = FALSE;
    if (kind == ClusterChild::Cluster) return EnterCluster(e);
    return HandleWhole(e, kind);
  }

  // The ID and size at the cursor, checked against the current cluster. kDone when the chunk
  // ends inside them; kScan when they cannot be what the cluster holds.
  NV_WALK_STEP State ReadHeader(Element* e) {
    const BYTE* const cursor = m_data + m_offset;
    const std::uint64_t remaining = m_total - m_offset;
    std::uint64_t idLength = 0;
    HRESULT hr = ReadElementId(&e->id, cursor, remaining, &idLength);
    if (hr == ERROR_MORE_DATA) return State::kDone;
    if (hr != S_OK || (m_engine->m_bResync && e->id != MkvId::Cluster)) {
      return LoseSync(m_offset, StatusCode::kBadHeader, 0);
    }
    hr = ReadElementSize(&e->size, cursor + idLength, remaining - idLength, &e->sizeLength);
    if (hr == ERROR_MORE_DATA) return State::kDone;
    if (hr != S_OK || (e->id != MkvId::Cluster && e->size > m_engine->m_llClusterSize)) {
      return LoseSync(m_offset, hr != S_OK ? StatusCode::kBadHeader : StatusCode::kElementPastEnd, e->id);
    }
    e->start = m_offset;
    e->header = idLength + e->sizeLength;
    if (e->id != MkvId::Cluster) {
      // An element that starts inside the current cluster ends inside it: a damaged size that
      // reaches past the cluster's end would otherwise carry the parser over the next Cluster
      // header and lose an undamaged cluster too.
      const LONGLONG clusterEnd = m_engine->CurrentClusterEnd();
      const LONGLONG elementPosition = m_position + static_cast<LONGLONG>(e->start);
      const std::uint64_t elementLength = e->header + e->size;
      if (elementPosition < clusterEnd && elementLength > static_cast<std::uint64_t>(clusterEnd - elementPosition)) {
        return LoseSync(m_offset, StatusCode::kElementPastEnd, e->id);
      }
    }
    e->left = remaining - e->header;
    e->body = cursor + e->header;
    e->bodyPosition = m_position + static_cast<LONGLONG>(e->start + e->header);
    return State::kElementStart;
  }

  // An element outside the cluster-level set: inside the BlockGroup entered last, in a Cluster
  // of unknown size, or anywhere else.
  NV_WALK_COLD State HandleOutside(const Element& e) {
    if (e.start + e.header + e.size <= m_groupEnd) {
      // A BlockGroup child the walk has no use for (DiscardPadding, which ffmpeg writes in the
      // first audio block, Slices, ...): stepped over, the group goes on.
      m_offset = e.start + e.header + e.size;
      return State::kElementStart;
    }
    if (m_engine->m_llClusterSize == kUnknownClusterSize) {
      // A Cluster of unknown size ends where a top-level element begins: that element is
      // stepped over whole (waited for when the chunk does not hold it), and the next Cluster
      // follows. Any other ID in it is damage: scan on for the next Cluster.
      if (!IsTopLevelId(e.id) || e.header + e.size > kMaxPendingBytes) {
        return LoseSync(e.start, IsTopLevelId(e.id) ? StatusCode::kElementTooLarge : StatusCode::kBadCluster, e.id);
      }
      if (e.size > e.left) return State::kDone;
      m_offset = e.start + e.header + e.size;
      return State::kElementStart;
    }
    if (!m_engine->m_bResync) {
      m_engine->m_streamStatus =
          MakeStatus(StatusCode::kBadCluster, e.id, static_cast<std::uint64_t>(m_position) + e.start);
    }
    m_engine->m_bResync = TRUE;
    // The bytes of the current cluster after this header (counted from the cluster's ID, so a
    // few header bytes short: the scan covers them).
    const LONGLONG clusterLeft =
        static_cast<LONGLONG>(m_engine->m_llClusterSize) - (e.bodyPosition - m_engine->m_llClusterPosition);
    m_offset = e.start + e.header;
    if (clusterLeft <= 0) return State::kElementStart;  // past the current cluster: scan from here
    const std::uint64_t dropped = static_cast<std::uint64_t>(clusterLeft);
    if (e.left >= dropped) {
      m_offset += dropped;
    } else if (e.size > e.left) {
      m_offset = m_total;  // all the chunk holds is inside the dropped part of the cluster
    } else {
      m_offset += e.size;
    }
    return State::kElementStart;
  }

  // A Cluster's header: the current cluster's position and size; its children follow. A Cluster
  // of unknown size (a live stream) has no end of its own: its children run on to the next
  // top-level element.
  NV_WALK_STEP State EnterCluster(const Element& e) {
    const bool unknown = IsUnknownSize(e.size, e.sizeLength);
    m_engine->m_llClusterSize = unknown ? kUnknownClusterSize : e.size;
    m_engine->m_llClusterPosition = m_position + static_cast<LONGLONG>(e.start);
    m_engine->m_llClusterHeaderPosition = m_engine->m_llClusterPosition;
    m_engine->m_llClusterHeaderEnd = unknown ? INT64_MAX : SaturatingEnd(e.bodyPosition, e.size);
    m_offset = e.start + e.header;
    return State::kElementStart;
  }

  // Every other element is handled whole: waited for when the chunk ends inside it (damage when
  // the caller can never hold it).
  NV_WALK_STEP State HandleWhole(const Element& e, ClusterChild kind) {
    if (e.size > e.left) {
      if (e.header + e.size > kMaxPendingBytes) {
        const bool block = kind == ClusterChild::Block || kind == ClusterChild::BlockGroup;
        if (block && m_engine->m_llClusterSize != kUnknownClusterSize) return DropLargeBlock(e);
        return LoseSync(e.start, StatusCode::kElementTooLarge, e.id);
      }
      return State::kDone;
    }
    switch (kind) {
      case ClusterChild::BlockGroup:
        m_engine->ScanBlockGroup(e.body, e.size, &m_hasReference, &m_blockDuration);
        m_offset = e.start + e.header;
        m_groupEnd = m_offset + e.size;
        return State::kElementStart;
      case ClusterChild::Timecode: {
        std::uint64_t value = 0;
        if (ReadUnsigned(&value, e.body, e.left, e.size) != S_OK) {
          return LoseSync(e.start, StatusCode::kBadCluster, e.id);
        }
        m_engine->m_llClusterTimecode = value;
        m_offset = e.start + e.header + e.size;
        return State::kElementStart;
      }
      case ClusterChild::Block:
        return DispatchBlock(e);
      case ClusterChild::Stepped:
      default:
        m_offset = e.start + e.header + e.size;
        return State::kElementStart;
    }
  }

  // A block larger than the largest frame, inside its cluster (checked when its header was read),
  // so its end is known: that block alone is lost.
  NV_WALK_COLD State DropLargeBlock(const Element& e) {
    Trace(2, "MKVSplitter 0x%x ParseData: a block of %llu bytes at %lld is larger than the largest frame; dropped",
          TraceAddress(m_engine), static_cast<unsigned long long>(e.header + e.size),
          static_cast<long long>(m_position + static_cast<LONGLONG>(e.start)));
    m_engine->m_llSkipBytes = e.header + e.size - (m_total - e.start);
    m_offset = m_total;
    return State::kDone;
  }

  // A Block or SimpleBlock: its header read, its payload handed to the processor of its track's
  // type when the track is selected and has pins; then stepped over.
  NV_WALK_STEP State DispatchBlock(const Element& e) {
    if (e.id == MkvId::SimpleBlock) m_hasReference = TRUE;
    CSimpleBlock& block = m_engine->m_block;
    std::uint64_t h = 0;
    CTrackEntry* track = nullptr;
    if (block.ParseBlockHeader(e.body, e.left, e.size, static_cast<std::uint64_t>(e.bodyPosition), &h) == S_OK) {
      track = m_engine->m_pSegment->FindTrackEntry(block.m_trackNumber);
    }
    if (!track) return LoseSync(e.start, StatusCode::kBadBlock, e.id);
    m_offset = e.start + e.header + e.size;
    if (!track->m_bSelected || track->m_pins.Empty() || h >= e.size) return State::kElementStart;

    const BOOL keyframe = (!m_hasReference || (block.m_flags & BLOCK_FLAG_KEYFRAME) != 0) ? TRUE : FALSE;
    const BYTE* payload = e.body + h;
    const LONGLONG available = static_cast<LONGLONG>(e.left - h);
    const LONGLONG payloadLength = static_cast<LONGLONG>(e.size - h);
    const LONGLONG payloadPosition = e.bodyPosition + static_cast<LONGLONG>(h);
    LONGLONG used = 0;
    HRESULT hr = S_OK;
    switch (track->m_trackType) {
      case TRACK_TYPE_VIDEO:
        hr = m_engine->ProcessVideoTrack(payload, available, payloadLength, payloadPosition, &used, track, keyframe);
        break;
      case TRACK_TYPE_AUDIO:
        hr = m_engine->ProcessAudioTrack(payload, available, payloadLength, payloadPosition, &used, track, keyframe);
        break;
      case TRACK_TYPE_SUBTITLE: {
        // BlockDuration counts the track's ticks, like its block times.
        const REFERENCE_TIME rtDuration = m_engine->m_pSegment->TrackDuration(m_blockDuration, track);
        hr = m_engine->ProcessSubtitleTrack(payload, available, payloadLength, payloadPosition, &used, track,
                                            keyframe, rtDuration);
        break;
      }
      default:
        break;
    }
    if (hr != S_OK) return LoseSync(e.start, StatusCode::kBadBlock, e.id);
    return State::kElementStart;
  }

  CMkvElementParser* const m_engine;
  const BYTE* const m_data;
  const std::uint64_t m_total;
  const LONGLONG m_position;
  std::uint64_t m_offset = 0;
  // From the BlockGroup scanned last in this call, for the Block that follows in it.
  BOOL m_hasReference = FALSE;
  std::uint64_t m_blockDuration = 0;
  // End (offset in the chunk) of the BlockGroup entered last: a group is entered only when it
  // lies whole in the chunk, so its children are all met in this call.
  std::uint64_t m_groupEnd = 0;
};

HRESULT CMkvElementParser::ParseData(const BYTE* data, LONG length, LONGLONG position, ULONG* consumed) {
  if (!data || !consumed) return E_POINTER;
  *consumed = 0;
  if (length <= 0) return S_FALSE;
  if (!m_pSegment) return E_UNEXPECTED;
  if (m_bDiscontinuity) OnDiscontinuity();
  ChunkWalk walk(this, data, static_cast<std::uint64_t>(length), position);
  *consumed = static_cast<ULONG>(walk.Run());
  return S_OK;
}

LONGLONG CMkvElementParser::CurrentClusterEnd() const {
  if (m_llClusterPosition == m_llClusterHeaderPosition) return m_llClusterHeaderEnd;
  // The header's length is not known here: take the longest (4-byte ID, 8-byte size).
  return SaturatingEnd(m_llClusterPosition + 12, m_llClusterSize);
}

HRESULT CMkvElementParser::ScanBlockGroup(const BYTE* group, std::uint64_t size,
                                          BOOL* hasReference, std::uint64_t* duration) {
  if (!hasReference || !duration) return E_POINTER;
  *hasReference = FALSE;
  *duration = 0;
  if (size == 0) return S_OK;
  if (!group) return E_POINTER;

  ElementCursor cursor(group, size);
  while (!cursor.AtEnd()) {
    ElementHeader child;
    if (cursor.ReadHeader(&child) != S_OK || !cursor.Fits(child)) return E_FAIL;
    if (child.id == MkvId::ReferenceBlock) {
      *hasReference = TRUE;
    } else if (child.id == MkvId::BlockDuration) {
      const HRESULT hr = ReadUnsigned(duration, cursor.DataOf(child), cursor.Remaining() - child.length, child.size);
      if (hr != S_OK) return hr == ERROR_MORE_DATA ? E_FAIL : hr;
    } else {
      // The elements the walk enters (a Cluster, a BlockGroup) have their children follow;
      // everything else is stepped over.
      const ClusterChild kind = ClassifyClusterChild(child.id);
      if (kind == ClusterChild::Cluster || kind == ClusterChild::BlockGroup) {
        cursor.Enter(child);
        continue;
      }
    }
    cursor.StepOver(child);
  }
  return S_OK;
}

HRESULT CMkvElementParser::ResetStreamState() {
  if (m_pSegment) {
    m_llClusterTimecode = m_pSegment->m_llFirstClusterTimecode;
    m_pSegment->m_bSeekScanDone = FALSE;
  }
  m_seekTimes.video = -1;
  m_seekTimes.audio = -1;
  m_seekTimes.subtitle = -1;
  m_llLastAudioPosition = 0;
  m_llLastVideoPosition = 0;
  m_llLastSubtitlePosition = 0;
  m_bResync = FALSE;
  m_llSkipBytes = 0;
  m_streamStatus = ParseStatus{};
  return S_OK;
}

HRESULT CMkvElementParser::ProcessVideoTrack(const BYTE* payload, LONGLONG available,
                                             LONGLONG length, LONGLONG position,
                                             LONGLONG* consumed, CTrackEntry* track,
                                             BOOL keyframe) {
  return ProcessTrack(StreamKind::Video, payload, available, length, position, consumed, track,
                      keyframe, 0);
}

HRESULT CMkvElementParser::ProcessAudioTrack(const BYTE* payload, LONGLONG available,
                                             LONGLONG length, LONGLONG position,
                                             LONGLONG* consumed, CTrackEntry* track,
                                             BOOL keyframe) {
  return ProcessTrack(StreamKind::Audio, payload, available, length, position, consumed, track,
                      keyframe, 0);
}

HRESULT CMkvElementParser::ProcessSubtitleTrack(const BYTE* payload, LONGLONG available,
                                                LONGLONG length, LONGLONG position,
                                                LONGLONG* consumed, CTrackEntry* track,
                                                BOOL keyframe, REFERENCE_TIME rtDuration) {
  return ProcessTrack(StreamKind::Subtitle, payload, available, length, position, consumed,
                      track, keyframe, rtDuration);
}

HRESULT CMkvElementParser::ProcessTrack(StreamKind kind, const BYTE* payload, LONGLONG available,
                                        LONGLONG length, LONGLONG position, LONGLONG* consumed,
                                        CTrackEntry* track, BOOL keyframe,
                                        REFERENCE_TIME rtDuration) {
  if (!payload || !consumed || !track) return E_POINTER;
  *consumed = 0;
  if (length <= 0 || available <= 0 || available < length) return S_FALSE;
  if (!m_pSegment) return E_UNEXPECTED;

  // A negative relative timecode reaches back into the previous cluster's time.
  const REFERENCE_TIME rtTimeAbsolute =
      m_pSegment->ToTrackReferenceTime(m_llClusterTimecode, m_block.m_timecode, track);
  const REFERENCE_TIME rtRefPTS = m_pStreamHost ? m_pStreamHost->GetRefPTS() : 0;

  LONGLONG* lastPosition = &m_llLastVideoPosition;
  const char* traceFormat =
      "MKVSplitter 0x%x ProcessVideoTrack: ClusterTimeCode = %lld, m_iTimeCode = %lld, "
      "rtTimeStamp = %lld, rtTimeAbsolute = %lld, m_rtRefPTS = %lld, "
      "m_rtCurrentDuration = %lld\n";
  if (kind == StreamKind::Audio) {
    lastPosition = &m_llLastAudioPosition;
    traceFormat =
        "MKVSplitter 0x%x ProcessAudioTrack: ClusterTimeCode = %lld, m_iTimeCode = %lld, "
        "rtTimeStamp = %lld, rtTimeAbsolute = %lld, m_rtRefPTS = %lld, "
        "m_rtCurrentDuration = %lld\n";
  } else if (kind == StreamKind::Subtitle) {
    lastPosition = &m_llLastSubtitlePosition;
    traceFormat =
        "MKVSplitter 0x%x ProcessSubtitleTrack: ClusterTimeCode = %lld, m_iTimeCode = %lld, "
        "rtTimeStamp = %lld, rtTimeAbsolute = %lld, m_rtRefPTS = %lld, "
        "m_rtCurrentDuration = %lld\n";
  }

  // Wrapping subtraction: absurd timecodes give absurd times, never undefined arithmetic.
  const REFERENCE_TIME rtTimeStamp = static_cast<REFERENCE_TIME>(
      static_cast<std::uint64_t>(rtTimeAbsolute) - static_cast<std::uint64_t>(rtRefPTS));

  // Blocks handed over again, and video before the seek point, are dropped.
  if (position <= *lastPosition) {
    if (kind == StreamKind::Audio && TraceWanted(5)) {
      Trace(5,
            "MKVSplitter  CMkvElementParser::ProcessAudioTrack()  Skip Sample rtTimeStamp = "
            "%lld, rtTimeAbsolute = %lld, m_rtRefPTS = %lld\n",
            static_cast<long long>(rtTimeStamp), static_cast<long long>(rtTimeAbsolute),
            static_cast<long long>(rtRefPTS));
    }
    *consumed = length;
    return S_OK;
  }
  // Only a seek drops video: without one (-1) blocks timed before the first Cluster's Timecode
  // go out with negative times, as audio does.
  if (kind == StreamKind::Video && m_seekTimes.video != -1 && rtTimeAbsolute < m_seekTimes.video) {
    *consumed = length;
    return S_OK;
  }

  if (TraceWanted(5)) {
    Trace(5, traceFormat, TraceAddress(this), static_cast<long long>(m_llClusterTimecode),
          static_cast<long long>(m_block.m_timecode), static_cast<long long>(rtTimeStamp),
          static_cast<long long>(rtTimeAbsolute), static_cast<long long>(rtRefPTS),
          static_cast<long long>(m_rtCurrentDuration));
  }

  if (rtTimeStamp > m_rtCurrentDuration) {
    if (m_pStreamHost) m_pStreamHost->TrackReachedStop(track);
    *consumed = length;
    return S_OK;
  }

  std::uint64_t laceHeader = 0;
  if (m_block.ParseLacing(payload, static_cast<std::uint64_t>(available),
                          static_cast<std::uint64_t>(length), static_cast<std::uint64_t>(position),
                          &laceHeader) != S_OK) {
    return E_FAIL;
  }
  const FrameSizeList& sizes = m_block.m_frameSizes;
  const std::uint64_t frameBytes = sizes.Total();
  // No frame handed on may reach past its block (and so past the chunk).
  if (laceHeader > static_cast<std::uint64_t>(length) ||
      frameBytes > static_cast<std::uint64_t>(length) - laceHeader) {
    return E_FAIL;
  }
  const BYTE* frames = payload + laceHeader;

  const BYTE* prefix = nullptr;
  std::uint64_t prefixLength = 0;
  if (GetHeaderStripping(track, &prefix, &prefixLength) != S_OK) {
    prefix = nullptr;
    prefixLength = 0;
  }

  const DWORD encoding = HasZlibFrames(track) ? kBlockFramesZlib : 0;
  const REFERENCE_TIME rtPinDuration = kind == StreamKind::Subtitle ? rtDuration : 0;
  for (IMkvOutputPin* pin : track->m_pins) {
    if (!pin) continue;
    if (kind == StreamKind::Subtitle && m_pStreamHost) {
      REFERENCE_TIME rtNotify = rtTimeStamp;
      m_pStreamHost->NotifySubtitleTime(&rtNotify);
    }
    pin->DeliverBlock(frames, frameBytes, sizes, prefix, prefixLength, rtTimeStamp, encoding,
                      keyframe, rtPinDuration);
  }

  *lastPosition = position;
  *consumed = length;
  return S_OK;
}

HRESULT CMkvElementParser::OnDiscontinuity() {
  if (m_pSplitter) m_dRate = m_pSplitter->GetPlaybackRate();

  if (m_pSegment) {
    FrameSizeList sizes;
    for (const CTracks* tracks : m_pSegment->m_tracksList) {
      for (CTrackEntry* track : tracks->m_entries) {
        if (!track->m_bSelected || track->m_pins.Empty()) continue;
        const ValueBuffer* codecId = track->CodecId();
        const ValueBuffer* codecPrivate = track->CodecPrivate();
        if (!codecId || !codecId->Contains("A_VORBIS")) continue;
        if (!codecPrivate || codecPrivate->length() == 0) continue;
        std::uint64_t headerLength = 0;
        // A CodecPrivate whose sizes do not add up cannot be split into packets; nothing is
        // sent rather than packets reaching past it.
        if (!SplitXiphPackets(codecPrivate->data(), codecPrivate->length(), &headerLength,
                              &sizes)) {
          continue;
        }
        const BYTE* packets = codecPrivate->data() + headerLength;
        const std::uint64_t packetBytes = codecPrivate->length() - headerLength;
        for (IMkvOutputPin* pin : track->m_pins) {
          if (!pin) continue;
          GUID subtype = GUID_NULL;
          if (pin->GetConnectionSubtype(&subtype) == S_OK && subtype == MEDIASUBTYPE_Vorbis2) {
            pin->SendCodecHeaders(packets, packetBytes, sizes);
          }
        }
      }
    }
  }
  m_bDiscontinuity = FALSE;
  return S_OK;
}
