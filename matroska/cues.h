// The Cues family: the seek index of the Segment.
//
//   CCues (0x1C53BB6B)             cue points, in file order
//   CCuePoint (0xBB)               CueTime and its track positions, in file order
//   CCueTrackPosition (0xB7)       CueTrack, CueClusterPosition, CueBlockNumber, CueCodecState,
//                                  and its references, in file order
//   CCueReference (0xDB)           CueRefTime, CueRefCluster, CueRefNumber, CueRefCodecState
//
// The first three run the generic child loop, CCueReference the leaf loop without the final
// check. Completeness is checked at the end of each element, so an incomplete one never enters
// the index: a track position without CueTrack or CueClusterPosition, a cue point without a time
// or without any valid track position, a Cues element without any cue point.
//
// Every list refers to members of its element's child chain and owns nothing. The index is built
// once, on the thread that opens the file, and only read afterwards (the seek walks cue points
// from the last to the first).
#pragma once

#include <cstdint>

#include "ebml/element.h"
#include "matroska/ids.h"

// CueTime before a CueTime element has been read.
inline constexpr std::uint64_t kCueTimeUnset = ~std::uint64_t{0};

class CCueReference : public CBaseElement {
 public:
  CCueReference() : CBaseElement(MkvId::CueReference) { ApplyDefaults(*this, kChildren); }

  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  int ClassifyChild(ElementId id) const override { return ClassifyByTable(kChildren, id); }
  bool IsComplete() const override { return true; }

  std::uint64_t CueRefTime() const { return m_cueRefTime; }
  std::uint64_t CueRefCluster() const { return m_cueRefCluster; }
  std::uint64_t CueRefNumber() const { return m_cueRefNumber; }
  std::uint64_t CueRefCodecState() const { return m_cueRefCodecState; }

  std::uint64_t m_cueRefTime = 0;
  std::uint64_t m_cueRefCluster = 0;
  std::uint64_t m_cueRefNumber = 0;
  std::uint64_t m_cueRefCodecState = 0;

  static constexpr ChildSpec<CCueReference> kChildren[] = {
      child::Unsigned(MkvId::CueRefTime, &CCueReference::m_cueRefTime, 0),
      child::Unsigned(MkvId::CueRefCluster, &CCueReference::m_cueRefCluster, 0),
      child::Unsigned(MkvId::CueRefNumber, &CCueReference::m_cueRefNumber, 0),
      child::Unsigned(MkvId::CueRefCodecState, &CCueReference::m_cueRefCodecState, 0),
  };
};

class CCueTrackPosition : public CMasterElement {
 public:
  CCueTrackPosition() : CMasterElement(MkvId::CueTrackPositions) {
    ApplyDefaults(*this, kChildren);
  }

  int ClassifyChild(ElementId id) const override { return ClassifyByTable(kChildren, id); }
  // CueTrack and CueClusterPosition both nonzero.
  bool IsComplete() const override { return m_cueTrack != 0 && m_cueClusterPosition != 0; }
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  std::uint64_t CueTrack() const { return m_cueTrack; }
  // Relative to the Segment's data position.
  std::uint64_t CueClusterPosition() const { return m_cueClusterPosition; }
  std::uint64_t CueBlockNumber() const { return m_cueBlockNumber; }
  std::uint64_t CueCodecState() const { return m_cueCodecState; }
  // The cued block's duration in Segment ticks; 0 when the file gives none.
  std::uint64_t CueDuration() const { return m_cueDuration; }
  const ElementList<CCueReference>& References() const { return m_references; }

  // File position of the cued Cluster's ID byte: the Segment's data position plus
  // CueClusterPosition.
  std::uint64_t ClusterFilePosition(std::uint64_t segmentDataPosition) const {
    return segmentDataPosition + m_cueClusterPosition;
  }

  std::uint64_t m_cueTrack = 0;
  std::uint64_t m_cueClusterPosition = 0;
  std::uint64_t m_cueBlockNumber = 0;
  std::uint64_t m_cueCodecState = 0;
  std::uint64_t m_cueDuration = 0;
  ElementList<CCueReference> m_references;

  static constexpr ChildSpec<CCueTrackPosition> kChildren[] = {
      child::Unsigned(MkvId::CueTrack, &CCueTrackPosition::m_cueTrack, 0),
      child::Unsigned(MkvId::CueClusterPosition, &CCueTrackPosition::m_cueClusterPosition, 0),
      child::Unsigned(MkvId::CueBlockNumber, &CCueTrackPosition::m_cueBlockNumber, 0),
      child::Unsigned(MkvId::CueCodecState, &CCueTrackPosition::m_cueCodecState, 0),
      child::Unsigned(MkvId::CueDuration, &CCueTrackPosition::m_cueDuration, 0),
      child::Master<&CCueTrackPosition::m_references>(MkvId::CueReference),
  };
};

class CCuePoint : public CMasterElement {
 public:
  CCuePoint() : CMasterElement(MkvId::CuePoint) { ApplyDefaults(*this, kChildren); }

  int ClassifyChild(ElementId id) const override { return ClassifyByTable(kChildren, id); }
  // CueTime set and at least one track position.
  bool IsComplete() const override {
    return m_cueTime != kCueTimeUnset && !m_trackPositions.Empty();
  }
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  // Stores CueTime; E_UNEXPECTED for any other ID.
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  // In timecode units (the Segment's ToReferenceTime converts it); kCueTimeUnset until read.
  std::uint64_t CueTime() const { return m_cueTime; }
  const ElementList<CCueTrackPosition>& TrackPositions() const { return m_trackPositions; }

  std::uint64_t m_cueTime = kCueTimeUnset;
  ElementList<CCueTrackPosition> m_trackPositions;

  static constexpr ChildSpec<CCuePoint> kChildren[] = {
      child::Unsigned(MkvId::CueTime, &CCuePoint::m_cueTime, kCueTimeUnset),
      child::Master<&CCuePoint::m_trackPositions>(MkvId::CueTrackPositions),
  };
};

class CCues : public CMasterElement {
 public:
  CCues() : CMasterElement(MkvId::Cues) {}

  int ClassifyChild(ElementId id) const override { return ClassifyByTable(kChildren, id); }
  // At least one cue point.
  bool IsComplete() const override { return !m_cuePoints.Empty(); }
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  // The Cues element has no values of its own.
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  const ElementList<CCuePoint>& CuePoints() const { return m_cuePoints; }

  ElementList<CCuePoint> m_cuePoints;

  static constexpr ChildSpec<CCues> kChildren[] = {
      child::Master<&CCues::m_cuePoints>(MkvId::CuePoint),
  };
};
