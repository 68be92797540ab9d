// CMkvElementParser: the demultiplexing engine, one object per open file.
//
// It is the root of the element tree and owns the two top-level elements, the EBML header and
// the Segment (held only through m_pEBML and m_pSegment, not in its own child chain; their
// parent is the engine). Open reads the head of the file through the host's byte source, window
// by window, and builds the tree; cluster reading, sample production and seeking run on the same
// object afterwards.
//
// Threads: construction, Open and destruction run on the thread that connects the filter's
// input, under the filter's lock. The engine lock m_csEngine is for the streaming operations.
// The host (the owning filter) outlives the engine.
#pragma once

#include <cstdint>
#include <mutex>

#include "ebml/ebml_header.h"
#include "ebml/element.h"
#include "engine/engine_host.h"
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
  // Runs once per engine. On failure the engine keeps only an EBML header it had stored.
  HRESULT Open();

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
  CEBML* Ebml() const { return m_pEBML; }
  CSegment* Segment() const { return m_pSegment; }
  std::int64_t FileLength() const { return m_llFileLength; }

  std::recursive_mutex m_csEngine;
  IMkvEngineHost* m_pSplitter = nullptr;
  CEBML* m_pEBML = nullptr;
  CSegment* m_pSegment = nullptr;
  std::int64_t m_llFileLength = 0;
  bool m_bHeaderSeen = false;
  // Timecode, file position of the ID byte, and data size of the current Cluster; Open sets the
  // first Cluster's.
  std::uint64_t m_llClusterTimecode = 0;
  CSimpleBlock m_block;
  double m_dRate = 1.0;
  std::int64_t m_llClusterPosition = 0;
  std::uint64_t m_llClusterSize = 0;
};
