// Streaming: the engine's walk over cluster data handed over chunk by chunk, block dispatch to
// the track processors, and the processors that time-stamp blocks and hand their frames to the
// output pins.
//
// Everything is parsed in place: no element objects are made for clusters or blocks, the one
// block record m_block is reused for every block, and frames reach the pins as pointers into the
// caller's chunk. Nothing is allocated per block.
#include <cstring>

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

// ParseData: one pass over the chunk. offset is the cursor (the first unhandled byte) and also
// the count of bytes finished with; every element, header included, is counted once it is
// handled, so the bytes handed over again always start at an element boundary (or, while sync is
// lost, at the next byte to scan).
//
//   state          next state     when
//   element start  return S_OK    no bytes left; the ID or size runs past the chunk; a Block,
//                                 BlockGroup, Timecode or stepped element does not fit whole
//   element start  element start  (flushing: everything counted, return)
//   element start  scan (+1 byte) the ID or size is malformed; a non-Cluster element larger than
//                                 the current cluster, reaching past its end, or (other than a
//                                 block, below) larger than the caller can ever hold; sync lost
//                                 and the ID is not Cluster; a bad Timecode or block header; a
//                                 block of a track Tracks does not list; a processor failure
//   element start  element start  Cluster: its header only (children follow); BlockGroup:
//                                 scanned, its header only; Block: dispatched and stepped over;
//                                 Timecode: read; stepped element: over it whole
//   element start  return S_OK    a Block or BlockGroup larger than the caller can ever hold in
//                                 a cluster of known size: the chunk is finished with, and the
//                                 block's rest is dropped from the next chunks (trace line)
//   element start  element start  an element outside the cluster-level set inside the BlockGroup
//                                 entered last: stepped over
//   element start  element start  in a Cluster of unknown size, a top-level element (Cues, Tags,
//                                 ...): the Cluster ends; the element is stepped over whole (it
//                                 is waited for when the chunk ends inside it)
//   element start  scan (+1 byte) in a Cluster of unknown size, any other element outside the
//                                 cluster-level set
//   element start  element start  any other element outside the cluster-level set: sync is lost
//                                 and the rest of the current cluster is dropped (stepped over
//                                 when in the chunk, else scanned)
// "scan" is the resync mode: one byte at a time until a Cluster ID with a readable size (the
// bytes that cannot begin a Cluster ID are passed over in one step).
HRESULT CMkvElementParser::ParseData(const BYTE* data, LONG length, LONGLONG position,
                                     ULONG* consumed) {
  if (!data || !consumed) return E_POINTER;
  *consumed = 0;
  if (length <= 0) return S_FALSE;
  if (!m_pSegment) return E_UNEXPECTED;
  if (m_bDiscontinuity) OnDiscontinuity();

  const std::uint64_t total = static_cast<std::uint64_t>(length);
  std::uint64_t offset = 0;
  if (m_llSkipBytes > 0) {
    // The rest of a block too large to hold, stepped over as it comes.
    offset = m_llSkipBytes < total ? m_llSkipBytes : total;
    m_llSkipBytes -= offset;
  }
  // From the BlockGroup scanned last in this call, for the Block that follows in it.
  BOOL hasReference = FALSE;
  std::uint64_t blockDuration = 0;
  // End (offset in the chunk) of the BlockGroup entered last: a group is entered only when it
  // lies whole in the chunk, so its children are all met in this call.
  std::uint64_t groupEnd = 0;

  // Sync is lost at the element starting at start: scan on from its second byte. The damage
  // that lost it is kept (not each step of the scan that follows).
  auto loseSync = [&](std::uint64_t start, StatusCode why, ElementId id) {
    if (!m_bResync) m_streamStatus = MakeStatus(why, id, static_cast<std::uint64_t>(position) + start);
    offset = start + 1;
    m_bResync = TRUE;
  };

  while (offset < total) {
    if (m_pStreamHost && m_pStreamHost->IsInputFlushing()) {
      offset = total;
      break;
    }
    if (m_bResync && data[offset] != kClusterIdFirstByte) {
      // While sync is lost only a Cluster header ends the scan: the bytes before the next one
      // that can begin it are passed over at once (a byte cut off at the chunk's end as the
      // start of a longer ID is no Cluster either, so it is counted too).
      const void* next = std::memchr(data + offset, kClusterIdFirstByte, total - offset);
      if (!next) {
        offset = total;
        break;
      }
      offset = static_cast<std::uint64_t>(static_cast<const BYTE*>(next) - data);
    }
    const BYTE* const cursor = data + offset;
    const std::uint64_t remaining = total - offset;

    ElementId id = 0;
    std::uint64_t idLength = 0;
    HRESULT hr = ReadElementId(&id, cursor, remaining, &idLength);
    if (hr == ERROR_MORE_DATA) break;
    if (hr != S_OK || (m_bResync && id != MkvId::Cluster)) {
      loseSync(offset, StatusCode::kBadHeader, 0);
      continue;
    }
    std::uint64_t size = 0;
    std::uint64_t sizeLength = 0;
    hr = ReadElementSize(&size, cursor + idLength, remaining - idLength, &sizeLength);
    if (hr == ERROR_MORE_DATA) break;
    if (hr != S_OK || (id != MkvId::Cluster && size > m_llClusterSize)) {
      loseSync(offset, hr != S_OK ? StatusCode::kBadHeader : StatusCode::kElementPastEnd, id);
      continue;
    }

    const std::uint64_t start = offset;
    const std::uint64_t header = idLength + sizeLength;
    if (id != MkvId::Cluster) {
      // An element that starts inside the current cluster ends inside it: a damaged size that
      // reaches past the cluster's end would otherwise carry the parser over the next Cluster
      // header and lose an undamaged cluster too.
      const LONGLONG clusterEnd = CurrentClusterEnd();
      const LONGLONG elementPosition = position + static_cast<LONGLONG>(start);
      const std::uint64_t elementLength = header + size;
      if (elementPosition < clusterEnd &&
          elementLength > static_cast<std::uint64_t>(clusterEnd - elementPosition)) {
        loseSync(offset, StatusCode::kElementPastEnd, id);
        continue;
      }
    }
    const std::uint64_t left = remaining - header;  // bytes of the chunk after the header
    const BYTE* const body = cursor + header;
    const LONGLONG bodyPosition = position + static_cast<LONGLONG>(start + header);
    const ClusterChild kind = ClassifyClusterChild(id);

    if (kind == ClusterChild::Outside && start + header + size <= groupEnd) {
      // A BlockGroup child the walk has no use for (DiscardPadding, which ffmpeg writes in the
      // first audio block, Slices, ...): stepped over, the group goes on.
      offset = start + header + size;
      continue;
    }
    if (kind == ClusterChild::Outside && m_llClusterSize == kUnknownClusterSize) {
      // A Cluster of unknown size ends where a top-level element begins: that element is
      // stepped over whole (waited for when the chunk does not hold it), and the next Cluster
      // follows. Any other ID in it is damage: scan on for the next Cluster.
      if (!IsTopLevelId(id) || header + size > kMaxPendingBytes) {
        loseSync(start, IsTopLevelId(id) ? StatusCode::kElementTooLarge : StatusCode::kBadCluster, id);
        continue;
      }
      if (size > left) break;
      offset = start + header + size;
      continue;
    }
    if (kind == ClusterChild::Outside) {
      if (!m_bResync) m_streamStatus = MakeStatus(StatusCode::kBadCluster, id, static_cast<std::uint64_t>(position) + start);
      m_bResync = TRUE;
      // The bytes of the current cluster after this header (counted from the cluster's ID, so
      // a few header bytes short: the scan covers them).
      const LONGLONG clusterLeft = static_cast<LONGLONG>(m_llClusterSize) -
                                   (bodyPosition - m_llClusterPosition);
      offset = start + header;
      if (clusterLeft <= 0) continue;  // past the current cluster: scan from here
      const std::uint64_t dropped = static_cast<std::uint64_t>(clusterLeft);
      if (left >= dropped) {
        offset += dropped;
      } else if (size > left) {
        offset = total;  // all the chunk holds is inside the dropped part of the cluster
      } else {
        offset += size;
      }
      continue;
    }
    m_bResync = FALSE;

    if (kind == ClusterChild::Cluster) {
      // A Cluster of unknown size (a live stream) has no end of its own: its children run on to
      // the next top-level element.
      const bool unknown = IsUnknownSize(size, sizeLength);
      m_llClusterSize = unknown ? kUnknownClusterSize : size;
      m_llClusterPosition = position + static_cast<LONGLONG>(start);
      m_llClusterHeaderPosition = m_llClusterPosition;
      m_llClusterHeaderEnd = unknown ? INT64_MAX : SaturatingEnd(bodyPosition, size);
      offset = start + header;
      continue;
    }

    // Every other element is handled whole.
    if (size > left) {
      if (header + size > kMaxPendingBytes) {
        const bool block = kind == ClusterChild::Block || kind == ClusterChild::BlockGroup;
        if (block && m_llClusterSize != kUnknownClusterSize) {
          // Inside its cluster (checked above), so its end is known: that block alone is lost.
          Trace(2, "MKVSplitter 0x%x ParseData: a block of %llu bytes at %lld is larger than the largest frame; "
                "dropped", TraceAddress(this), static_cast<unsigned long long>(header + size),
                static_cast<long long>(position + static_cast<LONGLONG>(start)));
          m_llSkipBytes = header + size - (total - start);
          offset = total;
          break;
        }
        loseSync(start, StatusCode::kElementTooLarge, id);
        continue;
      }
      break;
    }

    switch (kind) {
      case ClusterChild::BlockGroup:
        ScanBlockGroup(body, size, &hasReference, &blockDuration);
        offset = start + header;
        groupEnd = offset + size;
        break;

      case ClusterChild::Timecode: {
        std::uint64_t value = 0;
        if (ReadUnsigned(&value, body, left, size) != S_OK) {
          loseSync(start, StatusCode::kBadCluster, id);
          break;
        }
        m_llClusterTimecode = value;
        offset = start + header + size;
        break;
      }

      case ClusterChild::Block: {
        if (id == MkvId::SimpleBlock) hasReference = TRUE;
        std::uint64_t h = 0;
        CTrackEntry* track = nullptr;
        if (m_block.ParseBlockHeader(body, left, size, static_cast<std::uint64_t>(bodyPosition),
                                     &h) == S_OK) {
          track = m_pSegment->FindTrackEntry(m_block.m_trackNumber);
        }
        if (!track) {
          loseSync(start, StatusCode::kBadBlock, id);
          break;
        }
        offset = start + header + size;
        if (!track->m_bSelected || track->m_pins.Empty() || h >= size) break;

        const BOOL keyframe =
            (!hasReference || (m_block.m_flags & BLOCK_FLAG_KEYFRAME) != 0) ? TRUE : FALSE;
        const BYTE* payload = body + h;
        const LONGLONG available = static_cast<LONGLONG>(left - h);
        const LONGLONG payloadLength = static_cast<LONGLONG>(size - h);
        const LONGLONG payloadPosition = bodyPosition + static_cast<LONGLONG>(h);
        LONGLONG used = 0;
        switch (track->m_trackType) {
          case TRACK_TYPE_VIDEO:
            hr = ProcessVideoTrack(payload, available, payloadLength, payloadPosition, &used,
                                   track, keyframe);
            break;
          case TRACK_TYPE_AUDIO:
            hr = ProcessAudioTrack(payload, available, payloadLength, payloadPosition, &used,
                                   track, keyframe);
            break;
          case TRACK_TYPE_SUBTITLE: {
            // BlockDuration counts the track's ticks, like its block times.
            const REFERENCE_TIME rtDuration = m_pSegment->TrackDuration(blockDuration, track);
            hr = ProcessSubtitleTrack(payload, available, payloadLength, payloadPosition, &used,
                                      track, keyframe, rtDuration);
            break;
          }
          default:
            hr = S_OK;
            break;
        }
        if (hr != S_OK) loseSync(start, StatusCode::kBadBlock, id);
        break;
      }

      case ClusterChild::Stepped:
      default:
        offset = start + header + size;
        break;
    }
  }

  *consumed = static_cast<ULONG>(offset);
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

  std::uint64_t offset = 0;
  while (offset < size) {
    ElementId id = 0;
    std::uint64_t idLength = 0;
    if (ReadElementId(&id, group + offset, size - offset, &idLength) != S_OK) return E_FAIL;
    std::uint64_t childSize = 0;
    std::uint64_t sizeLength = 0;
    if (ReadElementSize(&childSize, group + offset + idLength, size - offset - idLength,
                        &sizeLength) != S_OK) {
      return E_FAIL;
    }
    offset += idLength + sizeLength;
    if (childSize > size - offset) return E_FAIL;
    if (id == MkvId::ReferenceBlock) {
      *hasReference = TRUE;
    } else if (id == MkvId::BlockDuration) {
      const HRESULT hr = ReadUnsigned(duration, group + offset, size - offset, childSize);
      if (hr != S_OK) return hr == ERROR_MORE_DATA ? E_FAIL : hr;
    } else {
      // The elements the walk enters (a Cluster, a BlockGroup) have their children follow;
      // everything else is stepped over.
      const ClusterChild kind = ClassifyClusterChild(id);
      if (kind == ClusterChild::Cluster || kind == ClusterChild::BlockGroup) continue;
    }
    offset += childSize;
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
