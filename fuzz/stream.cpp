// Streams arbitrary bytes: the engine's Open through a byte source over a memory reader, then
// ParseData over the input from the first Cluster on, in chunks whose sizes come from a small
// generator seeded by the input's last two bytes (the bytes the unparsed tail of each call are
// handed over again in front of the next chunk, as the filter's data path does). Every video,
// audio and subtitle track is selected with a pin that checks what it is handed: every frame,
// header-stripping prefix put aside, lies inside the bytes of the current call; zlib frames are
// inflated into a buffer of 4 KiB. The seed's low bit also connects the audio pins with the
// Vorbis subtype, and its next bits set a stop time, so the header packets and the stop
// bookkeeping run too. Then a few seeks to times taken
// from the generator, each followed by reading from the answered position.
// Any result other than S_OK from ParseData, a consumed count past the length, a seek result
// other than S_OK, E_FAIL or E_OUTOFMEMORY, or an answered position outside the input aborts.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/byte_source.h"
#include "engine/engine.h"
#include "engine/stop_tracker.h"
#include "engine/stream_host.h"
#include "host/memory_reader.h"
#include "matroska/content_zlib.h"
#include "platform/com/uuids.h"

namespace {

// The bytes of the ParseData call in progress.
const BYTE* g_callBegin = nullptr;
const BYTE* g_callEnd = nullptr;
// Bytes the pins read land here, so that the reads stay.
BYTE g_sink = 0;

class FuzzHost final : public IMkvEngineHost, public IMkvStreamHost {
 public:
  CByteSource* GetByteSource() override { return source; }
  double GetPlaybackRate() override { return 1.0; }
  REFERENCE_TIME GetRefPTS() override { return 0; }
  bool IsInputFlushing() override { return false; }
  HRESULT TrackReachedStop(CTrackEntry* track) override {
    return MarkTrackReachedStop(segment, track, &endRequested);
  }
  HRESULT NotifySubtitleTime(REFERENCE_TIME*) override { return S_OK; }

  CByteSource* source = nullptr;
  const CSegment* segment = nullptr;
  BOOL endRequested = FALSE;
};

class CheckingPin final : public IMkvOutputPin {
 public:
  explicit CheckingPin(GUID subtype) : m_subtype(subtype) {}

  HRESULT DeliverBlock(const BYTE* frames, std::uint64_t total, const FrameSizeList& sizes,
                       const BYTE* prefix, std::uint64_t prefixLength, REFERENCE_TIME,
                       DWORD encoding, BOOL, REFERENCE_TIME) override {
    if (frames < g_callBegin || frames > g_callEnd) std::abort();
    if (total > static_cast<std::uint64_t>(g_callEnd - frames)) std::abort();
    std::uint64_t sum = 0;
    for (std::uint64_t s : sizes) sum += s;
    if (sum != total) std::abort();
    if (prefixLength && !prefix) std::abort();
    // Touch the first and last byte of the data, so that a bad pointer shows under ASan.
    if (total) g_sink ^= frames[0] ^ frames[total - 1];
    if (prefixLength) g_sink ^= prefix[0] ^ prefix[prefixLength - 1];
    if (encoding & ~kBlockFramesZlib) std::abort();
    if (encoding & kBlockFramesZlib) {
      // As the pin does: every frame inflated into a buffer of a fixed size.
      const BYTE* frame = frames;
      for (std::uint64_t s : sizes) {
        std::uint64_t written = 0;
        const HRESULT hr = m_inflater.Inflate(frame, s, m_inflated, sizeof(m_inflated), &written);
        if (hr != S_OK && hr != E_FAIL && hr != kInflateTooLarge && hr != E_OUTOFMEMORY) std::abort();
        if (written > sizeof(m_inflated)) std::abort();
        frame += s;
      }
    }
    return S_OK;
  }
  HRESULT SendCodecHeaders(const BYTE* data, std::uint64_t total,
                           const FrameSizeList& sizes) override {
    std::uint64_t sum = 0;
    for (std::uint64_t s : sizes) sum += s;
    if (sum != total || (total && !data)) std::abort();
    if (total) g_sink ^= data[0] ^ data[total - 1];
    return S_OK;
  }
  HRESULT GetConnectionSubtype(GUID* subtype) override {
    *subtype = m_subtype;
    return S_OK;
  }

 private:
  GUID m_subtype;
  CZlibInflater m_inflater;
  BYTE m_inflated[4096];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::uint32_t seed = data[size - 2] | (std::uint32_t{data[size - 1]} << 8);
  const std::size_t length = size - 2;

  CMemoryReader* reader = CMemoryReader::CreateView(data, length, MemoryReaderOptions());
  if (!reader) return 0;
  FuzzHost host;
  host.source = new CByteSource(reader);
  reader->Release();

  HRESULT hr = S_OK;
  auto engine = std::make_unique<CMkvElementParser>(&host, &hr);
  if (hr == S_OK) hr = engine->Open();
  if (hr == S_OK && engine->m_pSegment) {
    CSegment* segment = engine->m_pSegment.get();
    host.segment = segment;
    engine->SetStreamHost(&host);
    if (seed & 0x6) engine->m_rtCurrentDuration = static_cast<REFERENCE_TIME>(seed & 0x6) * 5000000;

    std::vector<std::unique_ptr<CheckingPin>> pins;
    for (const CTracks* tracks : segment->m_tracksList) {
      for (CTrackEntry* track : tracks->m_entries) {
        const std::uint64_t type = track->m_trackType;
        if (type != TRACK_TYPE_VIDEO && type != TRACK_TYPE_AUDIO && type != TRACK_TYPE_SUBTITLE) {
          continue;
        }
        const bool vorbis = (seed & 1) && type == TRACK_TYPE_AUDIO;
        pins.push_back(std::make_unique<CheckingPin>(vorbis ? MEDIASUBTYPE_Vorbis2 : GUID_NULL));
        track->m_pins.Append(pins.back().get());
        track->m_bSelected = TRUE;
      }
    }

    // Chunks of 1 to 4096 bytes from a linear congruential generator.
    auto nextChunk = [&seed]() -> std::size_t {
      seed = seed * 1103515245u + 12345u;
      return 1 + ((seed >> 16) % 4096);
    };
    std::size_t read = static_cast<std::size_t>(segment->m_llFirstClusterPosition);
    std::vector<BYTE> pending;
    std::size_t pendingStart = 0;
    LONGLONG parsePosition = static_cast<LONGLONG>(read);
    engine->m_bDiscontinuity = TRUE;
    for (int pass = 0; pass < 2; ++pass) {
      while (read < length && !host.endRequested) {
        std::size_t n = nextChunk();
        if (n > length - read) n = length - read;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingStart));
        pendingStart = 0;
        pending.insert(pending.end(), data + read, data + read + n);
        read += n;
        g_callBegin = pending.data();
        g_callEnd = pending.data() + pending.size();
        ULONG consumed = 0;
        hr = engine->ParseData(pending.data(), static_cast<LONG>(pending.size()), parsePosition,
                               &consumed);
        if (hr != S_OK || consumed > pending.size()) std::abort();
        pendingStart = consumed;
        parsePosition += consumed;
      }
      // A second pass after a reset, as after a stop and a new start.
      if (engine->ResetStreamState() != S_OK) std::abort();
      read = static_cast<std::size_t>(segment->m_llFirstClusterPosition);
      parsePosition = static_cast<LONGLONG>(read);
      pending.clear();
      pendingStart = 0;
      host.endRequested = FALSE;
      engine->m_bDiscontinuity = TRUE;
      if (length > (1u << 16)) break;  // large inputs: one pass is enough
    }

    // A few seeks, each followed by reading from the answered position, the way the filter's
    // start change does it: reset, seek, seek results into the engine, resume.
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1103515245u + 12345u;
      const REFERENCE_TIME rtTime = static_cast<REFERENCE_TIME>((seed >> 8) % 200) * 1000000;
      engine->ResetStreamState();
      LONGLONG position = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);
      hr = engine->SeekToTime(host.source, &position, rtTime);
      if (hr != S_OK && hr != E_FAIL && hr != E_OUTOFMEMORY) std::abort();
      if (hr != S_OK) continue;
      if (position < 0 || static_cast<std::uint64_t>(position) > length) std::abort();
      const std::int64_t scale = static_cast<std::int64_t>(segment->TimecodeScale());
      engine->m_llClusterTimecode =
          static_cast<std::uint64_t>(engine->m_seekResult.clusterTime * 100 / (scale > 0 ? scale : 1)) +
          segment->m_llFirstClusterTimecode;
      engine->m_seekTimes = engine->m_seekResult.Times();
      host.endRequested = FALSE;
      engine->m_bDiscontinuity = TRUE;
      read = static_cast<std::size_t>(position);
      parsePosition = position;
      pending.clear();
      pendingStart = 0;
      for (int chunks = 0; chunks < 32 && read < length && !host.endRequested; ++chunks) {
        std::size_t n = nextChunk();
        if (n > length - read) n = length - read;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingStart));
        pendingStart = 0;
        pending.insert(pending.end(), data + read, data + read + n);
        read += n;
        g_callBegin = pending.data();
        g_callEnd = pending.data() + pending.size();
        ULONG consumed = 0;
        hr = engine->ParseData(pending.data(), static_cast<LONG>(pending.size()), parsePosition,
                               &consumed);
        if (hr != S_OK || consumed > pending.size()) std::abort();
        pendingStart = consumed;
        parsePosition += consumed;
      }
    }
    engine->SetStreamHost(nullptr);
  }
  engine.reset();
  delete host.source;
  return 0;
}
