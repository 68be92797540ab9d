// CMkvElementParser: the demultiplexing engine, one object per open file.
//
// It is the root of the element tree and owns the two top-level elements, the EBML header and
// the Segment (held only through m_pEBML and m_pSegment, not in its own child chain; their
// parent is the engine). Open reads the head of the file through the host's byte source, window
// by window, and builds the tree; cluster reading, sample production and seeking run on the same
// object afterwards.
//
// Threads: construction, Open and destruction run on the thread that connects the filter's
// input, under the filter's lock. The engine takes no lock of its own: the owning filter
// serialises every call (streaming under its receive lock; a seek pauses the reading thread
// before it touches the engine). Only the byte source locks, around each of its reads. The host
// (the owning filter) outlives the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ebml/ebml_header.h"
#include "ebml/status.h"
#include "ebml/element.h"
#include "engine/engine_host.h"
#include "engine/seek_host.h"
#include "engine/seek_result.h"
#include "engine/stream_host.h"
#include "matroska/cluster.h"
#include "matroska/segment.h"

class CMkvElementParser : public CMasterElement {
 public:
  // Window sizes of the open scan: the first window, and the largest window any element of the
  // file head may ask for.
  static constexpr std::uint64_t kFirstWindow = 0x10000;
  static constexpr std::uint64_t kMaxWindow = 0x3200000;

  // Stores the host and copies its playback rate. *phr: S_OK, or E_UNEXPECTED when host is null
  // (the caller then destroys the engine). phr may be null.
  CMkvElementParser(IMkvEngineHost* host, HRESULT* phr);
  // Destroys the EBML header and the Segment with their subtrees.
  ~CMkvElementParser() override;
  CMkvElementParser(const CMkvElementParser&) = delete;
  CMkvElementParser& operator=(const CMkvElementParser&) = delete;

  // Reads the EBML header and the Segment's head (SeekHeads, Info, Tracks, Cues, the first
  // Cluster) from the host's byte source. S_OK when the Segment's scan finished, or when the file
  // ended during the scan after Info, a Tracks element and the first Cluster were recorded (the
  // scan end is then the file length). Failures:
  //   E_POINTER      no byte source
  //   (its code)     the length query or the first read failed
  //   E_FAIL         length 0 or negative; malformed top-level ID or size; the first element is
  //                  not an EBML header; Void, CRC-32, a repeated EBML header or Segment, or any
  //                  other element at the top level; the EBML header or Segment parse failed;
  //                  the file ended before the Segment was complete; a refill read failed
  //   E_UNEXPECTED   an element needs a window over kMaxWindow bytes
  //   E_OUTOFMEMORY  a window cannot be allocated
  // Runs once per engine. On failure the engine keeps only an EBML header it had stored. The
  // code is ToHResult of OpenStatus(), which names the cause, the element and the position.
  HRESULT Open();
  // What the last Open found wrong (kOk after a successful one).
  const ParseStatus& OpenStatus() const { return m_openStatus; }

  // true: the open reads every Cluster it meets whole, as a window (the way the open went before
  // it read only Cluster headers; kept as the reference the open's results are compared with).
  // Set before Open.
  bool m_bWholeClusterReads = false;

  // The bytes the open reads at most from the end of the file to find the last Cluster when the
  // Info gives no Duration.
  static constexpr std::uint64_t kTailRead = 0x400000;
  // A first Cluster's time (100 ns) from which a Duration may count from 0 on the file's clock.
  static constexpr std::int64_t kFarFromZero = 10000000;
  // SeekHeads and Cues named by a SeekHead entry that the scan did not meet (a second SeekHead
  // after the clusters, the Cues it names): at most this many are read after the scan, each
  // bounded by kMaxWindow.
  static constexpr int kMaxFollowedIndexElements = 8;

  // The engine is never parsed as an element; Open replaces it. Returns S_OK.
  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  // The EBML header and the Segment, each while none is held: ChildMaster; Void and CRC-32:
  // ChildSkip; anything else: ChildUnknown.
  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return true; }
  // A new CSegment or CEBML; E_FAIL for other IDs; E_OUTOFMEMORY.
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId, CBaseElement*) override { return S_OK; }
  HRESULT ParseChildValue(ElementId, const BYTE*, std::uint64_t, std::uint64_t) override {
    return S_OK;
  }

  IMkvEngineHost* Host() const { return m_pSplitter; }
  CEBML* Ebml() const { return m_pEBML.get(); }
  CSegment* Segment() const { return m_pSegment.get(); }
  std::int64_t FileLength() const { return m_llFileLength; }

  IMkvEngineHost* m_pSplitter = nullptr;
  // The two top-level elements the engine owns (see the header comment).
  std::unique_ptr<CEBML> m_pEBML;
  std::unique_ptr<CSegment> m_pSegment;
  std::int64_t m_llFileLength = 0;
  bool m_bHeaderSeen = false;
  // Timecode, file position of the ID byte, and data size of the current Cluster; Open sets the
  // first Cluster's.
  std::uint64_t m_llClusterTimecode = 0;
  CSimpleBlock m_block;
  double m_dRate = 1.0;
  std::int64_t m_llClusterPosition = 0;
  std::uint64_t m_llClusterSize = 0;

  // ---- Streaming: cluster reading, block dispatch, sample production (engine/stream.cpp) ----
  // All of it runs on the pull reader's thread under the filter's receive lock; seeking never
  // runs at the same time. The contracts are in engine/stream.cpp's header comment.

  // The largest element ParseData waits for: the pending data its caller can hold (the input
  // ring holds this and its working span, filter/connection.cpp): a block of the largest frame
  // the pins deliver (50 MiB) with its headers. A larger Block or BlockGroup inside a cluster of
  // known size is stepped over alone, with a trace line, as the chunks that hold it come (the
  // stream goes on after it); any other larger element can never be handed over whole and is
  // treated as damage.
  static constexpr std::uint64_t kMaxPendingBytes = 808 * 0x10000;

  // The filter's streaming side; null until set (then no reference time, no flushing, no stop
  // bookkeeping and no subtitle notification).
  void SetStreamHost(IMkvStreamHost* host) { m_pStreamHost = host; }

  // Parses one chunk of cluster data in place and hands every block of a selected track with
  // output pins to the processor of its track type. length bytes at data; position is the file
  // position of data[0]; *consumed receives the count of bytes finished with. The bytes from
  // *consumed on must be handed over again at the start of the next chunk, at position +
  // *consumed, with the next chunk's bytes appended.
  //   S_OK       also when the chunk ends inside an element (*consumed < length)
  //   S_FALSE    length 0 or less (*consumed 0)
  //   E_POINTER  null data or consumed
  // Damaged data is never an error: the parser resynchronises at the next Cluster.
  HRESULT ParseData(const BYTE* data, LONG length, LONGLONG position, ULONG* consumed);

  // Walks the children of a BlockGroup's data (size bytes): *hasReference = 1 when it holds a
  // ReferenceBlock, *duration = its BlockDuration (0 without one). Values found before a failure
  // stay. S_OK; E_POINTER null out pointers (or null data with size above 0); E_FAIL a child that
  // cannot be read or does not fit.
  HRESULT ScanBlockGroup(const BYTE* group, std::uint64_t size, BOOL* hasReference,
                         std::uint64_t* duration);

  // Back to the state of the first cluster: cluster Timecode from the Segment, seek times -1,
  // last positions 0, the Segment's seek-scan flag and the resync flag cleared. S_OK.
  HRESULT ResetStreamState();

  // The processors of one block, by track type. payload is the block's data after its header
  // (lace header and frames), available the bytes readable from there, length the payload's
  // size, position its file position; *consumed = length on success, 0 on failure.
  //   S_OK       delivered, or dropped (already delivered, before the video seek time, past the
  //              stop time)
  //   S_FALSE    length or available 0, or available below length (*consumed 0)
  //   E_FAIL     the lacing cannot be read (*consumed 0)
  //   E_POINTER  null payload, consumed or track
  HRESULT ProcessVideoTrack(const BYTE* payload, LONGLONG available, LONGLONG length,
                            LONGLONG position, LONGLONG* consumed, CTrackEntry* track,
                            BOOL keyframe);
  HRESULT ProcessAudioTrack(const BYTE* payload, LONGLONG available, LONGLONG length,
                            LONGLONG position, LONGLONG* consumed, CTrackEntry* track,
                            BOOL keyframe);
  // rtDuration: the block's duration in 100 ns, handed to the pins as it is.
  HRESULT ProcessSubtitleTrack(const BYTE* payload, LONGLONG available, LONGLONG length,
                               LONGLONG position, LONGLONG* consumed, CTrackEntry* track,
                               BOOL keyframe, REFERENCE_TIME rtDuration);

  // Run by ParseData when m_bDiscontinuity is set: refreshes the rate from the host and sends
  // the Vorbis header packets of every selected Vorbis track to its pins connected with the
  // Vorbis subtype that carries them; clears m_bDiscontinuity. S_OK.
  HRESULT OnDiscontinuity();

  IMkvStreamHost* m_pStreamHost = nullptr;
  // The damage ParseData last resynchronised over (its cause, the element, the file position
  // where sync was lost); kOk while the stream has met none. Damage never fails the stream: it
  // is kept for the host to report. Cleared by ResetStreamState.
  ParseStatus m_streamStatus;
  // Sync is lost: only a Cluster ID is accepted until one is found. Kept across calls.
  BOOL m_bResync = FALSE;
  // Bytes of a block above kMaxPendingBytes still to come: the next chunks drop them first.
  std::uint64_t m_llSkipBytes = 0;
  // Set by the filter before it hands over a chunk flagged as a discontinuity.
  BOOL m_bDiscontinuity = FALSE;
  // The seek times applied to the stream (engine/seek_result.h): video blocks before
  // m_seekTimes.video are not delivered; all -1 when no seek has set them. Set by the filter from
  // m_seekResult when reading resumes; cleared by ResetStreamState.
  SeekTimes m_seekTimes;
  // File position of the payload of the last block delivered, per track type.
  LONGLONG m_llLastVideoPosition = 0;
  LONGLONG m_llLastAudioPosition = 0;
  LONGLONG m_llLastSubtitlePosition = 0;
  // A sample whose time stamp exceeds it ends its track (set by the filter's stop change).
  REFERENCE_TIME m_rtCurrentDuration = INT64_MAX;

  // ---- Seeking and position/time conversion (engine/seek.cpp) ----
  // Runs on the application thread while the pull reader is stopped, so it never meets
  // ParseData. Every read goes straight to the byte source (ReadRaw, GetTotalLength). The seek
  // writes what it found into m_seekResult; the filter applies its times (m_seekTimes) and sets
  // the cluster Timecode from its clusterTime before reading resumes. Every Cluster header the seek reads sets
  // m_llClusterPosition and m_llClusterSize; a successful seek leaves them describing the Cluster
  // that holds the answered position.

  // How ScanTrackFrom treats its start position: a Cluster named by the Cues that must lie
  // exactly there (Cue), or a place from which the next Cluster is searched (Scan).
  enum class SeekScanMode { Cue, Scan };

  // The largest buffer a seek reads at once: a Cluster whose bytes exceed it is damage.
  static constexpr std::uint64_t kMaxSeekRead = kMaxWindow;

  // What the last seek found; reset by each seek (ResetSeekState), kept across stream resets.
  SeekResult m_seekResult;
  // Why the last SeekToTime failed (kNotFound: no track to examine or no seek point found;
  // kReadFailed, kOutOfMemory); kOk after a successful one. Its code is the one SeekToTime
  // returned.
  ParseStatus m_seekStatus;

  // The filter's side for the seek (its video frame classifier); null until set.
  void SetSeekHost(IMkvSeekHost* host) { m_pSeekHost = host; }

  // The file position from which reading must resume to present rtTime (100 ns, the reference of
  // the sample times): the smallest position among the seek points (keyframes) of the examined
  // video and audio tracks (the last selected video and audio track with output pins). The Cues
  // are used when the file has them, else a backward scan from a linear estimate. *position
  // (its incoming value unused) receives the answer on success and is left alone otherwise.
  //   S_OK       *position = m_seekResult.position
  //   E_POINTER  null source or position
  //   E_FAIL     no seek point found (no examined track, or the scan left a track without
  //              one), a read or an allocation failed, or no file is open
  // m_seekResult.subtitle.time is set to rtTime in every case that reaches the search.
  HRESULT SeekToTime(CByteSource* source, LONGLONG* position, REFERENCE_TIME rtTime);

  // The presentation time of a file position: 0 at or before the first Cluster, the stream
  // length (Duration x TimecodeScale / 100) at or after the end of the cluster data when the Info
  // gives a positive Duration. S_OK; E_POINTER null time, or no host or byte source; E_FAIL any
  // other position, no Duration, or no file open.
  HRESULT FilePosToTime(LONGLONG position, REFERENCE_TIME* rtTime);

  // The seek by the Cues (the reference track's cue points from the last at or before rtTime
  // backwards, then a scan from the first Cluster). S_OK every examined track has a candidate
  // and it was merged; 1 without Cues or when a track is left without one; E_FAIL a scan answered
  // E_FAIL.
  HRESULT CueSeek(CByteSource* source, REFERENCE_TIME rtTime);
  // The seek without Cues. The Cluster that holds T is bracketed between the last Cluster known
  // at or before T and the first known after it (the first Cluster and the end of the cluster
  // data with the stream length at first), and the bracket is narrowed by probes at positions
  // interpolated from the times (at most kMaxSeekProbes, each a Cluster header and Timecode
  // searched within kMaxProbeSearch bytes) until it spans at most kSeekWalkSpan bytes. Each
  // examined track is then walked from the bracket's start to its last seek point at or before
  // T; where the first seek point met lies after T, the walk starts again from a Cluster further
  // back (kSeekStepBack, doubling each time) down to the first Cluster, and a track that has no
  // seek point at or before T takes its first one. S_OK, 1 (a track left without a candidate),
  // E_FAIL (no Info, a scan answered E_FAIL), a read failure, or E_OUTOFMEMORY.
  static constexpr int kMaxSeekProbes = 16;
  static constexpr std::uint64_t kMaxProbeSearch = 0x100000;
  static constexpr std::uint64_t kSeekWalkSpan = 0x80000;
  static constexpr std::uint64_t kSeekStepBack = 0x40000;
  HRESULT ScanSeek(CByteSource* source, REFERENCE_TIME rtTime);
  // Finds or revises the seek candidate of the track's type, reading whole Clusters from
  // position on (Cue: a Cluster must lie there; Scan: the next Cluster at or after it). S_OK the
  // candidate is final and merged; 1 not found from here; E_FAIL no Cluster up to the end of the
  // file; a read failure; E_OUTOFMEMORY.
  HRESULT ScanTrackFrom(CByteSource* source, REFERENCE_TIME rtTime, std::uint64_t position,
                        CTrackEntry* track, SeekScanMode mode);
  // A Cluster at *position (exact) or the first one at or after it: *position = its ID byte,
  // *length = its header and data cut to the end of the file (at most kMaxSeekRead; a larger or
  // unreadable size is not a usable Cluster). The data of a Cluster of unknown size ends at the
  // next top-level element, found by walking its children's headers. S_OK; 1 in exact mode when no Cluster is there;
  // E_FAIL the end of the file was reached; E_POINTER; a read failure; E_OUTOFMEMORY.
  HRESULT LocateCluster(CByteSource* source, std::uint64_t* position, std::uint64_t* length,
                        bool exact);
  // True when five element headers of cluster data follow in a row from data (a Cluster
  // entered, anything else stepped over) with at least one byte after the fifth.
  static BOOL IsPlausibleClusterStart(const BYTE* data, std::uint64_t length);
  // ---- The clusters met in this open ----
  // Every Cluster whose position and Timecode the open or a seek has learnt (the first Cluster,
  // the last one found by the tail read, each one a seek located or read), ordered by position,
  // so that later seeks start from what is known. length is the Cluster's header and data (0
  // when not measured). At most kMaxKnownClusters are kept (a full list keeps what it has); it
  // grows only during the open and seeks, never while streaming.
  struct KnownCluster {
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    REFERENCE_TIME time = 0;  // ToReferenceTime of its Timecode
  };
  static constexpr std::size_t kMaxKnownClusters = 0x10000;
  void RememberCluster(std::uint64_t position, std::uint64_t length, REFERENCE_TIME time);
  const std::vector<KnownCluster>& KnownClusters() const { return m_knownClusters; }
  // Bytes the seeks of this open have read from the byte source (a measure for tests and info).
  std::uint64_t m_llSeekBytesRead = 0;

  // Sets the eleven seek results of the Segment to -1. S_OK; E_FAIL without a Segment.
  HRESULT ResetSeekState();
  // Folds the candidate of one track type (TRACK_TYPE_VIDEO, _AUDIO or _SUBTITLE) into the
  // answer: the smallest cluster time and the smallest position. S_OK; S_FALSE when the type has
  // no candidate; E_INVALIDARG another type; E_FAIL without a Segment.
  HRESULT MergeCandidate(std::uint64_t trackType);

  IMkvSeekHost* m_pSeekHost = nullptr;
  // Within one seek, per examined type (video, audio) and mode (Cue, Scan): the earliest Cluster
  // from which ScanTrackFrom walked to the end of the data without meeting a seek point, or -1.
  // A later walk that reaches it (or a Cluster after it) knows the rest, so a seek reads the data
  // about once per type and mode however many cue points or clusters it tries. Cleared by
  // ResetSeekState.
  std::int64_t m_llSeekBarrenFrom[2][2] = {{-1, -1}, {-1, -1}};
  // Within one seek, per examined type (video, audio): the first Cluster of the latest walk
  // without Cues whose first seek point lay after T, or -1. An earlier walk that reaches it knows
  // the rest: its last seek point at or before T is the answer, or there is none from there.
  // Cleared by ResetSeekState.
  std::int64_t m_llSeekAfterFrom[2] = {-1, -1};
  // Within one seek, per examined type (video, audio): the Cluster (ID position, data size) that
  // holds the type's seek candidate, -1 and 0 without one. A successful seek makes the Cluster
  // that holds the answer the current one (m_llClusterPosition, m_llClusterSize), since reading
  // resumes inside it. Cleared by ResetSeekState.
  std::int64_t m_llSeekCandidateCluster[2] = {-1, -1};
  std::uint64_t m_llSeekCandidateClusterSize[2] = {0, 0};
  // Within one seek: the last whole Cluster a walk read (ID position, length asked, bytes
  // obtained), so that the next type's walk over the same Cluster (video, then audio, from the
  // same cue point) does not read it again. Emptied by ResetSeekState; its memory is let go at
  // the end of SeekToTime.
  struct SeekClusterCache {
    std::unique_ptr<BYTE[]> data;
    std::uint64_t capacity = 0;
    std::int64_t position = -1;
    std::uint64_t length = 0;
    std::uint64_t got = 0;
  };
  SeekClusterCache m_seekCluster;
  // ---- end of seeking ----

 private:
  // The open's walk over the top level of the file (engine/open.cpp), its result, and what the
  // open does with the Segment once the walk has read it.
  class HeadScan;
  // ParseData's walk over one chunk (engine/stream.cpp).
  class ChunkWalk;
  // ScanTrackFrom's walk over whole Clusters for one track (engine/seek.cpp).
  class TrackWalk;
  ParseStatus OpenHead();
  void StoreSegment(CSegment* segment, CByteSource* source);
  ParseStatus m_openStatus;

  // The Segment's reader outside its window during the open: the host's byte source, cut to
  // the length the open found.
  class HeadReader final : public ISegmentReader {
   public:
    HRESULT ReadAt(BYTE* buffer, std::uint64_t length, std::uint64_t position) override;
    std::uint64_t Length() const override { return m_length; }
    CByteSource* m_source = nullptr;
    std::uint64_t m_length = 0;
  };
  HeadReader m_headReader;

  // Open's steps after the scan: the SeekHeads, Cues, Info and Tracks that SeekHead entries name
  // and the scan did not meet; the stream length from the last Cluster when the Info has no
  // Duration (FindTailBlocks), or where the Duration counts from when the first Cluster's time
  // is not 0 (PlaceInfoDuration). None fails the open: what cannot be read is left out.
  void FollowSeekIndex(CByteSource* source);
  void FindTailDuration(CByteSource* source);
  void FindTailBlocks(CByteSource* source);
  void PlaceInfoDuration();

  std::vector<KnownCluster> m_knownClusters;
  // The seek's probe: the first Cluster at or after from and before limit, its Timecode read from
  // its first children. S_OK; S_FALSE none there; a read failure.
  HRESULT ProbeCluster(CByteSource* source, std::uint64_t from, std::uint64_t limit,
                       KnownCluster* found);
  // The Cluster before the one at position, by that one's PrevSize, when it has one and a
  // Cluster header with a Timecode lies there. S_OK (*previous set); S_FALSE; a read failure.
  HRESULT PreviousCluster(CByteSource* source, std::uint64_t position, std::uint64_t* previous);
  // The data size of the Cluster of unknown size whose data starts at dataPosition, found by
  // walking its children's headers on the byte source up to fileEnd (at most kMaxSeekRead).
  // S_OK; E_FAIL longer than kMaxSeekRead; a read failure.
  HRESULT MeasureClusterOnSource(CByteSource* source, std::uint64_t dataPosition,
                                 std::uint64_t fileEnd, std::uint64_t* dataSize);
  // End (file position) of the current cluster's data, known exactly for the cluster whose
  // header ParseData read last (m_llClusterHeaderPosition); for a cluster set up elsewhere (the
  // open, a seek) it is bounded from its position and size.
  LONGLONG CurrentClusterEnd() const;
  LONGLONG m_llClusterHeaderPosition = -1;
  LONGLONG m_llClusterHeaderEnd = 0;

  enum class StreamKind { Video, Audio, Subtitle };
  HRESULT ProcessTrack(StreamKind kind, const BYTE* payload, LONGLONG available,
                       LONGLONG length, LONGLONG position, LONGLONG* consumed,
                       CTrackEntry* track, BOOL keyframe, REFERENCE_TIME rtDuration);
};
