// What a Cluster and a BlockGroup contain: the one table of the IDs met in cluster data, read
// by the element classes (CCluster and CBlockGroup check their child tables against it), the
// streaming walk and the BlockGroup scan (engine/stream.cpp) and the seek's backward scan
// (engine/seek.cpp).
//
// Each row names the element an ID belongs in, how the streaming walk treats it when it meets it
// in cluster data (the walk is flat: a BlockGroup's header is entered and its children follow at
// the same level), and whether the backward scan counts it as a header of cluster data when it
// looks for a plausible cluster start. CRC-32 and Void are stepped over by the walk but never
// count for the scan: they are too common elsewhere in a file. Slices belongs in a BlockGroup
// but is no cluster-level data: the walk steps over it only inside the group it entered, as it
// does every ID it does not use there. An ID not in the table is Outside: not cluster data.
#pragma once

#include <cstddef>

#include "ebml/ids.h"
#include "matroska/ids.h"

// How the streaming walk treats an element met in cluster data.
enum class ClusterChild {
  Cluster,     // entered: its header is consumed, its children follow
  Timecode,    // read into the current cluster Timecode
  BlockGroup,  // pre-scanned for ReferenceBlock and BlockDuration, then entered
  Block,       // Block or SimpleBlock: dispatched to its track
  Stepped,     // stepped over whole
  Outside,     // not cluster data: the rest of the cluster is dropped
};

struct ClusterChildEntry {
  ElementId id;
  ElementId parent;  // the element it belongs in (0: any level, the Cluster's own: top level)
  ClusterChild kind;
  bool beginsClusterData;  // counts as a cluster-data header for the backward scan
};

// The most frequent IDs first: the streaming walk looks up every element it meets.
inline constexpr ClusterChildEntry kClusterChildren[] = {
    {MkvId::SimpleBlock, MkvId::Cluster, ClusterChild::Block, true},
    {MkvId::BlockGroup, MkvId::Cluster, ClusterChild::BlockGroup, true},
    {MkvId::Block, MkvId::BlockGroup, ClusterChild::Block, true},
    {MkvId::Cluster, MkvId::Segment, ClusterChild::Cluster, true},
    {MkvId::Timecode, MkvId::Cluster, ClusterChild::Timecode, true},
    {MkvId::BlockDuration, MkvId::BlockGroup, ClusterChild::Stepped, true},
    {MkvId::ReferenceBlock, MkvId::BlockGroup, ClusterChild::Stepped, true},
    {MkvId::BlockVirtual, MkvId::BlockGroup, ClusterChild::Stepped, true},
    {MkvId::CodecState, MkvId::BlockGroup, ClusterChild::Stepped, true},
    {MkvId::Position, MkvId::Cluster, ClusterChild::Stepped, true},
    {MkvId::PrevSize, MkvId::Cluster, ClusterChild::Stepped, true},
    // Met directly in a BlockGroup as well as inside Slices.
    {MkvId::TimeSlice, MkvId::BlockGroup, ClusterChild::Stepped, true},
    {MkvId::ReferencePriority, MkvId::BlockGroup, ClusterChild::Stepped, true},
    {MkvId::ReferenceVirtual, MkvId::BlockGroup, ClusterChild::Stepped, true},
    {MkvId::BlockAdditions, MkvId::BlockGroup, ClusterChild::Stepped, true},
    {MkvId::Slices, MkvId::BlockGroup, ClusterChild::Outside, false},
    {EbmlId::CRC32, 0, ClusterChild::Stepped, false},
    {EbmlId::Void, 0, ClusterChild::Stepped, false},
};

// The table's entry for id; null for an ID outside cluster data.
constexpr const ClusterChildEntry* FindClusterChild(ElementId id) {
  for (const ClusterChildEntry& entry : kClusterChildren) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

constexpr ClusterChild ClassifyClusterChild(ElementId id) {
  const ClusterChildEntry* entry = FindClusterChild(id);
  return entry ? entry->kind : ClusterChild::Outside;
}

// The IDs that may begin cluster data, for the backward scan's plausibility test.
constexpr bool IsClusterDataId(ElementId id) {
  const ClusterChildEntry* entry = FindClusterChild(id);
  return entry && entry->beginsClusterData;
}

// Whether the table lists id as a child of parent (the IDs of any level excepted).
constexpr bool IsListedChildOf(ElementId parent, ElementId id) {
  for (const ClusterChildEntry& entry : kClusterChildren) {
    if (entry.id == id) return entry.parent == parent;
  }
  return false;
}

// Whether a class's child table (ChildSpec<C> rows with an id) lists exactly the table's
// children of parent: the element classes describe the same contents as the walks.
template <typename Row, std::size_t N>
constexpr bool SameChildrenAs(ElementId parent, const Row (&rows)[N]) {
  std::size_t listed = 0;
  for (const ClusterChildEntry& entry : kClusterChildren) {
    if (entry.parent == parent) ++listed;
  }
  if (listed != N) return false;
  for (const Row& row : rows) {
    if (!IsListedChildOf(parent, row.id)) return false;
  }
  return true;
}

// First bytes of the IDs that may begin cluster data (an ID's first byte is its highest non-zero
// byte): the backward scan rejects most offsets with this one look-up before it reads a header.
struct ClusterDataFirstBytes {
  bool possible[256] = {};
  constexpr ClusterDataFirstBytes() {
    for (const ClusterChildEntry& entry : kClusterChildren) {
      if (!entry.beginsClusterData) continue;
      ElementId id = entry.id;
      while (id > 0xFF) id >>= 8;
      possible[id] = true;
    }
  }
};
inline constexpr ClusterDataFirstBytes kClusterDataFirstBytes;
