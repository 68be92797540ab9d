// The streaming harness: opens bytes with the engine, selects tracks with recording pins, feeds
// the cluster data to ParseData in chunks under its hand-over contract, and collects one event
// log of everything the pins received. Two runs over the same data compare with ==.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/byte_source.h"
#include "engine/engine.h"
#include "engine/engine_host.h"
#include "engine/stop_tracker.h"
#include "engine/stream_host.h"
#include "host/memory_reader.h"

namespace streamtest {

using Bytes = std::vector<std::uint8_t>;

// One frame as a pin receives it: the header-stripping prefix already put back in front.
struct FrameEvent {
  std::uint64_t track = 0;
  std::int64_t start = 0;
  int key = 0;
  std::int64_t duration = 0;
  std::uint32_t indexInBlock = 0;  // 0 for the first frame of its block
  int lacing = 0;                  // lacing kind of the block (LacingKind)
  std::int64_t clusterPosition = 0;  // the engine's current cluster when it was delivered
  Bytes data;

  bool operator==(const FrameEvent& o) const {
    return track == o.track && start == o.start && key == o.key && duration == o.duration &&
           indexInBlock == o.indexInBlock && data == o.data;
  }
};

inline std::ostream& operator<<(std::ostream& os, const FrameEvent& e) {
  return os << "{track " << e.track << " start " << e.start << " key " << e.key << " duration "
            << e.duration << " #" << e.indexInBlock << " size " << e.data.size() << "}";
}

// Codec header packets sent to a pin.
struct HeaderEvent {
  std::uint64_t track = 0;
  std::vector<Bytes> packets;
  bool operator==(const HeaderEvent& o) const { return track == o.track && packets == o.packets; }
};

struct EventLog {
  std::vector<FrameEvent> frames;
  std::vector<HeaderEvent> headers;
  // Sizes and positions of every DeliverBlock call, in order.
  std::uint64_t blocks = 0;

  // Frames of one track, in order.
  std::vector<FrameEvent> Track(std::uint64_t track) const {
    std::vector<FrameEvent> out;
    for (const FrameEvent& e : frames) {
      if (e.track == track) out.push_back(e);
    }
    return out;
  }
};

// A pin that records every frame and header packet it gets into a shared log.
class RecordingPin final : public IMkvOutputPin {
 public:
  RecordingPin(std::uint64_t track, EventLog* log, const CMkvElementParser* engine,
               GUID subtype = GUID_NULL)
      : m_track(track), m_log(log), m_engine(engine), m_subtype(subtype) {}

  HRESULT DeliverBlock(const BYTE* frames, std::uint64_t total, const FrameSizeList& sizes,
                       const BYTE* prefix, std::uint64_t prefixLength, REFERENCE_TIME rtStart,
                       DWORD reserved, BOOL keyframe, REFERENCE_TIME rtDuration) override {
    ++m_log->blocks;
    std::uint64_t sum = 0;
    for (std::uint64_t s : sizes) sum += s;
    EXPECT_EQ(sum, total);
    EXPECT_EQ(reserved, 0u);
    const BYTE* p = frames;
    std::uint32_t index = 0;
    for (std::uint64_t s : sizes) {
      FrameEvent e;
      e.track = m_track;
      e.start = rtStart;
      e.key = keyframe ? 1 : 0;
      e.duration = rtDuration;
      e.indexInBlock = index++;
      e.lacing = m_engine ? m_engine->m_block.Lacing() : 0;
      e.clusterPosition = m_engine ? m_engine->m_llClusterPosition : 0;
      e.data.assign(prefix, prefix + prefixLength);
      e.data.insert(e.data.end(), p, p + s);
      m_log->frames.push_back(std::move(e));
      p += s;
    }
    return S_OK;
  }

  HRESULT SendCodecHeaders(const BYTE* data, std::uint64_t total,
                           const FrameSizeList& sizes) override {
    HeaderEvent e;
    e.track = m_track;
    std::uint64_t used = 0;
    for (std::uint64_t s : sizes) {
      EXPECT_LE(used + s, total);
      e.packets.emplace_back(data + used, data + used + s);
      used += s;
    }
    m_log->headers.push_back(std::move(e));
    return S_OK;
  }

  HRESULT GetConnectionSubtype(GUID* subtype) override {
    if (!subtype) return E_POINTER;
    *subtype = m_subtype;
    return m_subtype == GUID_NULL ? S_FALSE : S_OK;
  }

 private:
  std::uint64_t m_track;
  EventLog* m_log;
  const CMkvElementParser* m_engine;
  GUID m_subtype;
};

// Both host sides of the engine: byte source and rate for the open; reference time, flushing,
// stop bookkeeping and subtitle notifications for streaming.
class TestHost final : public IMkvEngineHost, public IMkvStreamHost {
 public:
  CByteSource* GetByteSource() override { return source; }
  double GetPlaybackRate() override { return rate; }

  REFERENCE_TIME GetRefPTS() override { return refPTS; }
  bool IsInputFlushing() override { return flushing; }
  HRESULT TrackReachedStop(CTrackEntry* track) override {
    ++stopCalls;
    return MarkTrackReachedStop(segment, track, &endRequested);
  }
  HRESULT NotifySubtitleTime(REFERENCE_TIME* rtTime) override {
    subtitleTimes.push_back(*rtTime);
    return S_OK;
  }

  CByteSource* source = nullptr;
  const CSegment* segment = nullptr;
  double rate = 1.0;
  REFERENCE_TIME refPTS = 0;
  bool flushing = false;
  BOOL endRequested = FALSE;
  int stopCalls = 0;
  std::vector<REFERENCE_TIME> subtitleTimes;
};

// An opened file with the engine ready to stream.
struct Stream {
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    engine.reset();
    delete host.source;
    if (reader) reader->Release();
  }

  CSegment* Segment() const { return engine->m_pSegment.get(); }

  // Selects the track with a recording pin (connected with subtype).
  RecordingPin* Select(std::uint64_t trackNumber, GUID subtype = GUID_NULL) {
    CTrackEntry* track = Segment()->FindTrackEntry(trackNumber);
    if (!track) return nullptr;
    pins.push_back(std::make_unique<RecordingPin>(trackNumber, &log, engine.get(), subtype));
    track->m_bSelected = TRUE;
    track->m_pins.Append(pins.back().get());
    return pins.back().get();
  }

  // Selects every video, audio and subtitle track whose encodings are supported.
  void SelectAll() {
    for (const CTracks* tracks : Segment()->m_tracksList) {
      for (CTrackEntry* track : tracks->m_entries) {
        const std::uint64_t type = track->m_trackType;
        if ((type == TRACK_TYPE_VIDEO || type == TRACK_TYPE_AUDIO ||
             type == TRACK_TYPE_SUBTITLE) &&
            HasSupportedEncodings(track)) {
          Select(track->m_trackNumber);
        }
      }
    }
  }

  // The cluster data as the pull reader would read it: first Cluster to the scan end.
  std::uint64_t DataStart() const { return Segment()->m_llFirstClusterPosition; }
  std::uint64_t DataEnd(std::uint64_t fileSize) const {
    const std::uint64_t end = Segment()->m_llScanEnd;
    return end <= DataStart() || end > fileSize ? fileSize : end;
  }

  HRESULT openResult = E_FAIL;
  const Bytes* file = nullptr;
  CMemoryReader* reader = nullptr;
  TestHost host;
  std::unique_ptr<CMkvElementParser> engine;
  std::vector<std::unique_ptr<RecordingPin>> pins;
  EventLog log;
};

// Opens bytes (not copied: they must outlive the stream).
inline std::unique_ptr<Stream> OpenStream(const Bytes& file) {
  auto s = std::make_unique<Stream>();
  s->file = &file;
  s->reader = CMemoryReader::CreateView(file.data(), file.size(), MemoryReaderOptions());
  s->host.source = new CByteSource(s->reader);
  HRESULT hr = S_OK;
  s->engine = std::make_unique<CMkvElementParser>(&s->host, &hr);
  if (SUCCEEDED(hr)) hr = s->engine->Open();
  s->openResult = hr;
  if (SUCCEEDED(hr)) {
    s->host.segment = s->engine->m_pSegment.get();
    s->engine->SetStreamHost(&s->host);
  }
  return s;
}

// Returns the size of the next chunk (at least 1).
using ChunkSizer = std::function<std::size_t()>;

inline ChunkSizer FixedChunks(std::size_t size) {
  return [size] { return size; };
}

struct FeedResult {
  HRESULT hr = S_OK;           // the first result other than S_OK, or S_OK
  std::uint64_t calls = 0;     // ParseData calls
  std::uint64_t leftOver = 0;  // bytes still pending at the end
};

// Feeds data[from, to) to the engine in chunks (data[i] lies at file position base + i):
// appends each chunk behind the bytes the last call left, calls ParseData on all pending bytes at
// their file position, and keeps what it did not consume. The first chunk is flagged as a
// discontinuity when discontinuity is set. Stops early once the host's end flag is set. Checks
// the contract: consumed never exceeds the length handed over.
inline FeedResult Feed(Stream& s, const Bytes& data, std::uint64_t from, std::uint64_t to,
                       const ChunkSizer& next, std::uint64_t base = 0, bool discontinuity = true) {
  FeedResult result;
  Bytes pending;
  std::size_t pendingStart = 0;
  std::uint64_t readPos = from;
  std::uint64_t parsePos = base + from;
  if (discontinuity) s.engine->m_bDiscontinuity = TRUE;
  while (readPos < to && !s.host.endRequested) {
    std::uint64_t n = next();
    if (n == 0) n = 1;
    if (n > to - readPos) n = to - readPos;
    if (pendingStart > 0 && pendingStart * 2 >= pending.size()) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingStart));
      pendingStart = 0;
    }
    pending.insert(pending.end(), data.begin() + static_cast<std::ptrdiff_t>(readPos),
                   data.begin() + static_cast<std::ptrdiff_t>(readPos + n));
    readPos += n;
    const std::size_t length = pending.size() - pendingStart;
    ULONG consumed = 0;
    const HRESULT hr = s.engine->ParseData(pending.data() + pendingStart,
                                           static_cast<LONG>(length),
                                           static_cast<LONGLONG>(parsePos), &consumed);
    ++result.calls;
    if (hr != S_OK && result.hr == S_OK) result.hr = hr;
    EXPECT_LE(consumed, length);
    if (consumed > length) break;
    pendingStart += consumed;
    parsePos += consumed;
  }
  result.leftOver = pending.size() - pendingStart;
  return result;
}

// Feeds the file's own cluster data, first Cluster to scan end, in chunks.
inline FeedResult FeedFile(Stream& s, const ChunkSizer& next) {
  return Feed(s, *s.file, s.DataStart(), s.DataEnd(s.file->size()), next);
}

// The whole cluster data in one call.
inline FeedResult FeedWhole(Stream& s) {
  const std::uint64_t from = s.DataStart();
  const std::uint64_t to = s.DataEnd(s.file->size());
  return Feed(s, *s.file, from, to, FixedChunks(static_cast<std::size_t>(to - from)));
}

}  // namespace streamtest
