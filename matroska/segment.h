// CSegment: the Segment element (ID 0x18538067), the centre of the element tree.
//
// Unlike every other master element it is parsed window by window: during file open the engine
// hands it successive windows of the file, and the Segment walks its top-level children across
// them, asks for a larger window when a child does not fit, and jumps over the clusters once it
// has parsed the first one (with the help of the SeekHead). Clusters are not read whole where
// their headers suffice: the first one is parsed from its children's headers and the jump needs
// only a Cluster's size (m_pReader). It records the SeekHeads, the first
// Info, every Tracks and Cues element and the first Cluster, and the file region the clusters
// cover. It also answers the engine's track questions and converts Matroska timecodes into
// reference time.
//
// Ownership: the child chain owns every recorded child; m_pInfo, m_pFirstCluster and the typed
// lists refer to chain members and own nothing.
//
// Threads: built by the engine's Open on the connecting thread. Afterwards the element model only
// reads it; the engine's reset clears m_bSeekScanDone under the engine's own serialisation (a
// seek never runs during parsing). The seek results belong to the engine (engine/seek_result.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ebml/element.h"
#include "ebml/status.h"
#include "matroska/cluster.h"
#include "matroska/cues.h"
#include "matroska/ids.h"
#include "matroska/seekhead.h"
#include "matroska/segment_info.h"
#include "matroska/tracks.h"
#include "platform/com/types.h"

// Reference time (signed count of 100 ns) comes from platform/com/types.h; on Windows the SDK
// declares it in a DirectShow header the element model does not include.
#ifdef _WIN32
using REFERENCE_TIME = LONGLONG;
#endif

// The largest data size of a top-level element the scan accepts; larger sizes (and every size of
// 2^32 or more) are treated as damage. The unknown size (all ones) is damage too, except for a
// Cluster, whose end is then found from its children (MeasureUnknownCluster).
inline constexpr std::uint64_t kMaxTopLevelSize = 52428783;  // 0x31FFFEF
// How much more than an element's data size the Segment asks for when the element does not fit.
inline constexpr std::uint64_t kWindowMargin = 0x10000;

// The largest window the engine reads for an element of the file head (kMaxTopLevelSize plus a
// little): a Cluster whose data and kWindowMargin exceed it can never be held whole.
inline constexpr std::uint64_t kMaxHeadWindow = 0x3200000;

// What the scan reads outside its window: the file under the scan, for the Clusters it needs to
// know only by their children's headers (the first Cluster) or by their size (the ones after it).
class ISegmentReader {
 public:
  // Reads length bytes at position into buffer: S_OK, or the read's failure.
  virtual HRESULT ReadAt(BYTE* buffer, std::uint64_t length, std::uint64_t position) = 0;
  // The length of the file.
  virtual std::uint64_t Length() const = 0;

 protected:
  ~ISegmentReader() = default;
};

// Source flag: the open scan stops as soon as it meets the second Cluster, after recording the
// jump target as the end of the cluster data.
inline constexpr DWORD kSourceFlagStopAtSecondCluster = 0x1;

class CSegment : public CMasterElement {
 public:
  CSegment();

  // One step of the window-by-window scan (state table in segment.cpp). data is the window,
  // starting where the previous call's consumed count ended (the first call: at the Segment's
  // data); available is the window's length; the declared size is not used (the Segment's own
  // data position and size, set by the engine before the first call, are). needed and consumed
  // must not be null.
  //   S_OK             the scan is done (the window ended at the Segment's end, or an unknown
  //                    element after the jump over the clusters, or the stop-at-second-Cluster
  //                    source flag); E_FAIL when the Segment is then incomplete
  //   ERROR_MORE_DATA  call again at position + *consumed with a window of at least *needed bytes
  //                    (also when the window is used up before the Segment's declared end; at
  //                    the end of the file the engine's end-of-file rule then decides)
  //   E_FAIL           also when a read through m_pReader failed
  //   E_POINTER        null data, needed or consumed
  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  int ClassifyChild(ElementId id) const override;
  // Info present, at least one Tracks element, and the first Cluster present.
  bool IsComplete() const override;
  // True when a SeekHead entry names what the scan has not found and the open still needs: the
  // Info or the Tracks while none is held, or a SeekHead that is not held (which may name them).
  // An edited file keeps them where the editor found room, after the clusters included; the
  // engine reads them from there (FollowSeekIndex).
  bool IndexNamesMissingHead() const;
  // CSeekHead, CSegmentInfo, CTracks, CCues, CCluster; E_FAIL for any other ID (Attachments
  // included: the scan steps over it as a whole).
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  // The Segment has no values of its own.
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  // Jump over clusters met after the first one. data is the Cluster's data (its whole data must
  // be in the window: size not above available; the scan itself jumps from the size alone,
  // JumpOverClusters); position is its data position. *distance
  // receives how far past position the scan goes on. The first call consults the SeekHead
  // entries: it jumps to the first indexed non-Cluster element after this Cluster (typically the
  // Cues), or else to the last indexed Cluster; every call after that steps over one Cluster.
  //   E_POINTER null data or distance; E_FAIL size above available.
  HRESULT SkipClusters(const BYTE* data, std::uint64_t available, std::uint64_t size,
                       std::uint64_t position, std::uint64_t* distance);

  // (timecode - first Cluster's Timecode) x TimecodeScale / 100, truncating, as a signed 64-bit
  // count of 100 ns. TimecodeScale is 1000000 when there is no Info. The arithmetic wraps
  // (two's complement) on absurd timecodes instead of overflowing.
  REFERENCE_TIME ToReferenceTime(std::uint64_t timecode) const;
  // A block's time: its Cluster's Timecode plus its relative timecode, as ToReferenceTime, the
  // relative timecode counting the track's ticks (CTrackEntry::TimeScale times the Segment's);
  // Cluster Timecodes count the Segment's. A null track or a scale of 1 is ToReferenceTime of the
  // sum.
  REFERENCE_TIME ToTrackReferenceTime(std::uint64_t clusterTimecode, std::int64_t relative,
                                      const CTrackEntry* track) const;
  // A duration in the track's ticks (a BlockDuration), in 100 ns.
  REFERENCE_TIME TrackDuration(std::uint64_t ticks, const CTrackEntry* track) const;
  // TimecodeScale of the Info element, or 1000000 without one.
  std::uint64_t TimecodeScale() const;

  // The TrackNumber of the first selected video track with at least one output pin; else of the
  // first such audio track; else 1. Tracks are walked over all Tracks elements in file order.
  std::uint64_t GetReferenceTrackNumber() const;
  // The first track entry, over all Tracks elements in order, with this TrackNumber; or null.
  CTrackEntry* FindTrackEntry(std::uint64_t trackNumber) const;

  // File position where the cluster data ends as far as the scan found it: the first Cluster's
  // end, then each jump target, or the file length when the file ended during the scan (the
  // engine sets that); after a normal open the position of the first element after the clusters.
  std::uint64_t m_llScanEnd = 0;
  // File position of the first Cluster's ID byte.
  std::uint64_t m_llFirstClusterPosition = 0;
  // Timecode of the first Cluster: the origin of all reference times.
  std::uint64_t m_llFirstClusterTimecode = 0;
  BOOL m_bFirstClusterSeen = FALSE;

  CSegmentInfo* m_pInfo = nullptr;            // the first Info element
  ElementList<CSeekHead> m_seekHeads;         // every SeekHead, file order
  CCluster* m_pFirstCluster = nullptr;        // the first Cluster
  ElementList<CTracks> m_tracksList;          // every Tracks element, file order
  ElementList<CCues> m_cuesList;              // every Cues element, file order
  // The SeekHead entries have been consulted for the jump over the clusters.
  BOOL m_bSeekScanDone = FALSE;
  // The jump over the clusters went to m_llJumpTarget, where its entry named an element of
  // m_jumpExpectedId (0 once the scan met the target), from the end of the Cluster at
  // m_llJumpOrigin. An entry that does not land on what it names (a file edited after its index
  // was written, damage) gives no jump: the scan goes back to the origin and steps over the
  // clusters one by one from there. m_llRescanFrom is where the engine's next window then
  // starts (0: after this window, as usual); the engine clears it.
  ElementId m_jumpExpectedId = 0;
  std::uint64_t m_llJumpTarget = 0;
  std::uint64_t m_llJumpOrigin = 0;
  std::uint64_t m_llRescanFrom = 0;

  // ---- Unknown sizes and the stream length ----
  // The Segment was written with the unknown size: the engine sets its data size to reach the
  // end of the file, and the scan stops at the second Cluster (the rest of a live stream is read
  // by streaming, not at open) unless the SeekHead names an element after the clusters.
  BOOL m_bUnknownSize = FALSE;
  // Clusters of unknown size the open scan met (their end found by MeasureUnknownCluster).
  std::uint32_t m_unknownClusters = 0;

  // Where the stream length comes from: the Info's Duration, the last Cluster of the file (a
  // bounded read of the file's tail at open, when the Info has no Duration), or nowhere.
  enum class DurationOrigin { None, Info, LastCluster };
  // The stream length found from the last Cluster, in 100 ns (relative to the first Cluster);
  // set by the engine's open together with m_durationOrigin = LastCluster.
  std::int64_t m_rtTailDuration = 0;
  // The Timecode of the last Cluster the tail read found (valid with LastCluster).
  std::uint64_t m_llLastClusterTimecode = 0;
  DurationOrigin m_tailOrigin = DurationOrigin::None;
  DurationOrigin DurationSource() const;
  // The stream length in 100 ns: the Info's (Duration x TimecodeScale / 100, less
  // m_rtInfoOrigin) when it has a usable Duration, else the one found from the last Cluster,
  // else 0.
  std::int64_t StreamLength() const;
  // Where the Info's Duration counts from, in 100 ns before the first Cluster's time: 0 for a
  // Duration that is the stream's length (as the muxers write it), the first Cluster's time on
  // the file's own clock for one that counts from 0 there (a file whose times start far from 0,
  // written with an output offset). Set by the engine's open, which tells the two apart by the
  // end of the last block.
  std::int64_t m_rtInfoOrigin = 0;
  // The first Cluster's Timecode on the file's clock, in 100 ns (Timecode x TimecodeScale / 100).
  std::int64_t FirstClusterTime() const;

  // Parses an element found outside the scan that a SeekHead entry names (a SeekHead, Cues, or
  // the Info or Tracks while none is held), its data whole at data: created, parsed, added to the
  // chain and recorded like the scan's children. S_OK; E_FAIL when it is none of these (or an
  // Info or Tracks when one is held) or does not parse.
  HRESULT AddIndexElement(ElementId id, const BYTE* data, std::uint64_t size,
                          std::uint64_t dataPosition);
  // True when the element of this ID a SeekHead names is one AddIndexElement takes now.
  bool WantsIndexElement(ElementId id) const;
  // True when a SeekHead, Cues, Info or Tracks element whose header starts at position is
  // already held.
  bool HoldsIndexElementAt(std::uint64_t position) const;

  // The file under the scan, set by the engine before the first Parse; null: every Cluster the
  // scan meets must lie whole in a window. With it, a Cluster that does not fit in the window is
  // not read whole where the window it would ask for is certain to hold it (see
  // ReachableOutsideWindow): the first one is parsed from the children's headers and values of
  // its head (WalkFirstCluster), the ones after it are jumped over from their size. Where the
  // walk meets anything but plain children (damage, an element of the top level) the Cluster is
  // read whole.
  ISegmentReader* m_pReader = nullptr;
  // The piece the walk reads where the window does not hold the head of the first Cluster. Over
  // slow storage every read costs a round trip, so the walk reads its head in one piece rather
  // than a small read per child (about 70 reads on a 1080p Cluster of 5 MB).
  static constexpr std::uint64_t kWalkPiece = 256 * 1024;

  // The byte source's flags (kSourceFlagStopAtSecondCluster is the one the scan reads). The
  // engine copies them here before the first Parse; 0 when the source reports none.
  DWORD m_dwSourceFlags = 0;
  // Why Parse failed, where the scan itself knows (a read outside the window, a child that could
  // not be recorded); kOk otherwise, the engine then names the cause from what is missing.
  ParseStatus m_status;

  static constexpr ChildSpec<CSegment> kChildren[] = {
      child::Master<&CSegment::m_seekHeads>(MkvId::SeekHead),
      child::Master<&CSegment::m_pInfo>(MkvId::Info),
      child::Master<&CSegment::m_tracksList>(MkvId::Tracks),
      child::Master<&CSegment::m_cuesList>(MkvId::Cues),
      child::Master<&CSegment::m_pFirstCluster>(MkvId::Cluster),
      // Known, never created: the scan steps over it as a whole.
      child::Skipped<CSegment>(MkvId::Attachments).Classified(ChildMaster),
      child::Skipped<CSegment>(MkvId::Chapters),
      child::Skipped<CSegment>(MkvId::Tags),
  };

 private:
  // Parse's walk over one window (matroska/segment.cpp).
  class Scan;

  // The distance SkipClusters answers, from the Cluster's size and data position alone.
  std::uint64_t JumpOverClusters(std::uint64_t size, std::uint64_t position);

  // True when the reader is set and the window asked for a Cluster that does not fit (its size
  // plus kWindowMargin, from lead bytes before its data: stepped-over bytes and its header) would
  // hold all of it: its data ends in the file and the window stays within kMaxHeadWindow; or,
  // for a Cluster above kMaxTopLevelSize that no window holds, when its data ends in the file.
  bool ReachableOutsideWindow(std::uint64_t lead, std::uint64_t dataPosition,
                              std::uint64_t size) const;
  // True when the reader is set and an element stepped over without a window (a Void of any
  // size, data at dataPosition) ends within the Segment and the file, and the header after it,
  // read through the reader, is whole and plausible (or the Segment or the file ends there).
  bool StepsOverOutsideWindow(std::uint64_t dataPosition, std::uint64_t size,
                              std::uint64_t segmentEnd) const;
  // The first Cluster (data at dataPosition, size bytes, the first held bytes of it at hand in
  // the window) parsed from the children of its head, as the generic child loop parses them in a
  // window that holds it: the children whose headers lie in the bytes at hand, and beyond them
  // (pieces of kWalkPiece bytes read through the reader) until a block has been met, since the
  // Cluster's values (Timecode, Position, PrevSize) come before its blocks, and a piece has been
  // read (so that the blocks' sizes come from more than the first frame). The rest of the
  // Cluster is taken on its size, as the Clusters after it are; its blocks' sizes
  // (LargestBlockPayload) are those of the head, and a larger frame later goes to its pin's
  // large-frame pool. S_OK: the Cluster is created, recorded and in *parsed; S_FALSE: the walk
  // met what only the whole Cluster can tell (an unreadable or oversized header, a child past the
  // Cluster's end, an ID of the top level, a value that is not stored): nothing is kept and the
  // caller reads it whole; E_FAIL: a read failed (it ends the open, as a failed window read
  // does), or no memory for a piece.
  // unknownSize: the Cluster's size is unknown and size only bounds it (the Segment's or the
  // file's end): the walk goes on to its end, the first element of the top level (or damage, as
  // MeasureUnknownCluster judges it) or that bound, and *parsed holds the size found.
  HRESULT WalkFirstCluster(std::uint64_t dataPosition, std::uint64_t size, const BYTE* held,
                           std::uint64_t heldLength, ParsedChild* parsed, bool unknownSize = false);

  // True when the window ends before or inside the element header at data (its ID or its size).
  static bool HeaderCut(const BYTE* data, std::uint64_t available);
  // The test made before stepping over an element at the top level, on the bytes after it:
  // plausible when nothing follows in the window or the size after a readable ID cannot be read;
  // not plausible when no ID can be read; otherwise plausible when the element there fits in the
  // window or, running past the window, ends within the Segment.
  static bool NextHeaderPlausibleInSegment(const BYTE* data, std::uint64_t available,
                                           std::uint64_t position, std::uint64_t segmentEnd);
};
