// The cluster-level IDs the engine knows when it walks cluster data in place, in one table shared
// by the streaming walk (engine/stream.cpp) and the seek's backward scan (engine/seek.cpp).
//
// Each entry says how the streaming walk treats the element and whether the backward scan counts
// it as a header of cluster data when it looks for a plausible cluster start. CRC-32 and Void are
// stepped over by the walk but never count for the scan: they are too common elsewhere in a
// file. An ID not in the table is Outside: not cluster data.
#pragma once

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
  ClusterChild kind;
  bool beginsClusterData;  // counts as a cluster-data header for the backward scan
};

// The most frequent IDs first: the streaming walk looks up every element it meets.
inline constexpr ClusterChildEntry kClusterChildren[] = {
    {MkvId::SimpleBlock, ClusterChild::Block, true},
    {MkvId::BlockGroup, ClusterChild::BlockGroup, true},
    {MkvId::Block, ClusterChild::Block, true},
    {MkvId::Cluster, ClusterChild::Cluster, true},
    {MkvId::Timecode, ClusterChild::Timecode, true},
    {MkvId::BlockDuration, ClusterChild::Stepped, true},
    {MkvId::ReferenceBlock, ClusterChild::Stepped, true},
    {MkvId::BlockVirtual, ClusterChild::Stepped, true},
    {MkvId::CodecState, ClusterChild::Stepped, true},
    {MkvId::Position, ClusterChild::Stepped, true},
    {MkvId::PrevSize, ClusterChild::Stepped, true},
    {MkvId::TimeSlice, ClusterChild::Stepped, true},
    {MkvId::ReferencePriority, ClusterChild::Stepped, true},
    {MkvId::ReferenceVirtual, ClusterChild::Stepped, true},
    {MkvId::BlockAdditions, ClusterChild::Stepped, true},
    {EbmlId::CRC32, ClusterChild::Stepped, false},
    {EbmlId::Void, ClusterChild::Stepped, false},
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
