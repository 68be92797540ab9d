// The pull reader's reading loop against a memory-backed source: chunk sizes and positions, the
// zero fill behind a short chunk, the discontinuity flag after every start, end of range, the end
// flag, read failures and short reads, and the thread commands.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "filter/pull_pin.h"
#include "filter/sequential_allocator.h"
#include "host/file_source.h"
#include "host/memory_reader.h"
#include "tests/support/reader_double.h"

namespace {

struct Chunk {
  LONGLONG position;
  LONGLONG next;
  LONG length;
  bool discontinuity;
  std::vector<BYTE> bytes;  // the whole buffer, chunk-size bytes
};

// A reader whose forwarding operations record what the loop hands them.
class RecordingPull final : public CPullPin {
 public:
  RecordingPull() : CPullPin(nullptr) {}
  ~RecordingPull() override { Disconnect(); }

  HRESULT Receive(IMediaSample* s) override {
    Chunk c{};
    REFERENCE_TIME start = 0, stop = 0;
    s->GetTime(&start, &stop);
    c.position = start / 10000000;
    c.next = stop / 10000000;
    c.length = s->GetActualDataLength();
    c.discontinuity = s->IsDiscontinuity() == S_OK;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    c.bytes.assign(p, p + GetChunkSize());
    size_t index;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      chunks.push_back(std::move(c));
      index = chunks.size();
    }
    return onReceive ? onReceive(index) : S_OK;
  }
  HRESULT EndOfStream() override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++eos;
    m_cond.notify_all();
    return S_OK;
  }
  void OnError(HRESULT hr) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      errors.push_back(hr);
    }
    EndOfStream();
  }
  HRESULT BeginFlush() override {
    ++beginFlushes;
    return S_OK;
  }
  HRESULT EndFlush() override {
    ++endFlushes;
    return S_OK;
  }

  // Waits until at least n ends of stream were reported.
  bool WaitForEos(int n) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return eos >= n; });
  }
  std::vector<Chunk> Chunks() {
    std::lock_guard<std::mutex> lock(m_lock);
    return chunks;
  }
  std::vector<HRESULT> Errors() {
    std::lock_guard<std::mutex> lock(m_lock);
    return errors;
  }

  std::function<HRESULT(size_t)> onReceive;
  std::atomic<int> beginFlushes{0};
  std::atomic<int> endFlushes{0};

 private:
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::vector<Chunk> chunks;
  std::vector<HRESULT> errors;
  int eos = 0;
};

std::vector<BYTE> Pattern(size_t n) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(1 + (i * 7 + i / 300) % 255);  // never 0
  return v;
}

// A memory file behind the host's file source pin, a pull reader connected to it over a ring of
// 4 buffers of 64 KiB whose memory is filled with 0xEE first.
class Rig {
 public:
  explicit Rig(size_t size, const MemoryReaderOptions& options = MemoryReaderOptions()) { Open(size, options); }
  ~Rig() { TearDown(); }

  void Open(size_t size, const MemoryReaderOptions& options) {
    data = Pattern(size);
    memory = CMemoryReader::Create(data.data(), data.size(), options);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(CAsyncFileSource::CreateFromReader(memory, FileSourceOptions(), &source), S_OK);
    HRESULT hr = S_OK;
    ring = new CSequentialAllocator(nullptr, &hr, TRUE);
    ring->AddRef();
    ASSERT_EQ(pull.Connect(source->OutputPin(), ring), S_OK);
    EXPECT_EQ(pull.m_llReadPosition.load(), 0);
    EXPECT_EQ(pull.m_llStopPosition.load(), static_cast<LONGLONG>(size));
    EXPECT_EQ(pull.GetChunkSize(), 65536);
    ALLOCATOR_PROPERTIES request{4, 65536, 1, 0}, actual{};
    ASSERT_EQ(ring->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(ring->Commit(), S_OK);
    for (int i = 0; i < 4; ++i) {
      IMediaSample* s = nullptr;
      ASSERT_EQ(ring->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
      BYTE* p = nullptr;
      s->GetPointer(&p);
      std::memset(p, 0xEE, 65536);
      s->Release();
    }
  }
  void SetRange(LONGLONG start, LONGLONG stop) {
    pull.m_llStartLimit = start;
    pull.m_llReadPosition = start;
    pull.m_llStopPosition = stop;
  }
  void TearDown() {
    pull.Disconnect();
    if (ring != nullptr) {
      ring->Decommit();
      ring->Release();
    }
    if (source != nullptr) source->Release();
    if (memory != nullptr) memory->Release();
  }
  bool Same(const Chunk& c, LONGLONG position, LONG length) {
    return std::memcmp(c.bytes.data(), data.data() + position, static_cast<size_t>(length)) == 0;
  }

  std::vector<BYTE> data;
  CMemoryReader* memory = nullptr;
  CAsyncFileSource* source = nullptr;
  CSequentialAllocator* ring = nullptr;
  RecordingPull pull;
};


TEST(PullReader, ReadsTheRangeInChunksAndZeroFillsTheShortOne) {
  Rig rig(120000);
  RecordingPull& pull = rig.pull;
  rig.SetRange(1000, 101000);  // 100000 bytes of cluster data
  ASSERT_EQ(pull.Active(), S_OK);
  ASSERT_TRUE(pull.WaitForEos(1));
  const std::vector<Chunk> chunks = pull.Chunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].position, 1000);
  EXPECT_EQ(chunks[0].next, 66536);
  EXPECT_EQ(chunks[0].length, 65536);
  EXPECT_TRUE(chunks[0].discontinuity);
  EXPECT_TRUE(rig.Same(chunks[0], 1000, 65536));
  EXPECT_EQ(chunks[1].position, 66536);
  EXPECT_EQ(chunks[1].next, 101000);
  EXPECT_EQ(chunks[1].length, 34464);
  EXPECT_FALSE(chunks[1].discontinuity);
  EXPECT_TRUE(rig.Same(chunks[1], 66536, 34464));
  bool zeros = true;
  for (size_t i = 34464; i < 65536; ++i) zeros = zeros && chunks[1].bytes[i] == 0;
  EXPECT_TRUE(zeros);
  EXPECT_TRUE(pull.Errors().empty());
  EXPECT_EQ(pull.Inactive(), S_OK);
  EXPECT_FALSE(pull.ThreadExists());
  EXPECT_EQ(rig.memory->GetStats().cReads, 2u);
}

// Positions where the loop ends at once, before any read.
TEST(PullReader, PositionOutsideTheRangeEndsWithoutARead) {
  struct Case {
    LONGLONG startLimit, read, stop;
  };
  for (const Case c : {Case{0, 5000, 5000}, Case{0, 6000, 5000}, Case{2000, 1000, 5000}}) {
    Rig rig(10000);
    RecordingPull& pull = rig.pull;
    pull.m_llStartLimit = c.startLimit;
    pull.m_llReadPosition = c.read;
    pull.m_llStopPosition = c.stop;
    ASSERT_EQ(pull.Active(), S_OK);
    ASSERT_TRUE(pull.WaitForEos(1));
    EXPECT_TRUE(pull.Chunks().empty());
    EXPECT_EQ(rig.memory->GetStats().cReads, 0u);
    pull.Inactive();
  }
}

// A failed read ends the stream with the reader's code; a short read ends it with S_OK (no error
// event). Either way nothing after it is read.
TEST(PullReader, ReadFailuresEndTheStream) {
  struct Case {
    MemoryReaderOptions options;
    HRESULT reported;
  };
  MemoryReaderOptions failing;
  failing.lFailReadIndex = 1;
  failing.hrReadFailure = E_ACCESSDENIED;
  MemoryReaderOptions shortReads;  // a source that answers coded counts, 1000 bytes at most
  shortReads.bCodedCounts = true;
  shortReads.lMaxChunk = 1000;
  for (const Case& c : {Case{failing, E_ACCESSDENIED}, Case{shortReads, S_OK}}) {
    Rig rig(200000, c.options);
    RecordingPull& pull = rig.pull;
    if (c.options.bCodedCounts) pull.SourceReader()->SetSourceFlags(kSourceFlagCodedReads);
    ASSERT_EQ(pull.Active(), S_OK);
    ASSERT_TRUE(pull.WaitForEos(2));  // the error's end of stream, then the loop's
    EXPECT_EQ(pull.Errors(), std::vector<HRESULT>{c.reported});
    EXPECT_EQ(pull.Chunks().size(), c.options.bCodedCounts ? 0u : 1u);
    pull.Inactive();
  }
}

TEST(PullReader, ReceiveOtherThanOkEndsTheLoopThroughOnError) {
  Rig rig(300000);
  RecordingPull& pull = rig.pull;
  pull.onReceive = [](size_t n) { return n == 2 ? S_FALSE : S_OK; };
  ASSERT_EQ(pull.Active(), S_OK);
  ASSERT_TRUE(pull.WaitForEos(1));
  pull.Inactive();
  EXPECT_EQ(pull.Chunks().size(), 2u);
  EXPECT_EQ(pull.Errors(), std::vector<HRESULT>{S_FALSE});
}

TEST(PullReader, EndFlagEndsTheLoopBeforeTheNextRead) {
  Rig rig(300000);
  RecordingPull& pull = rig.pull;
  pull.onReceive = [&pull](size_t n) {
    if (n == 1) pull.m_bEndRequested = TRUE;  // as TrackReachedStop does on this thread
    return S_OK;
  };
  ASSERT_EQ(pull.Active(), S_OK);
  ASSERT_TRUE(pull.WaitForEos(1));
  pull.Inactive();
  EXPECT_EQ(pull.Chunks().size(), 1u);
  EXPECT_EQ(rig.memory->GetStats().cReads, 1u);
  EXPECT_TRUE(pull.Errors().empty());
}

// After a seek the thread starts again at the new position and flags the first chunk again.
TEST(PullReader, RestartAfterASeekFlagsTheFirstChunkAgain) {
  Rig rig(200000);
  RecordingPull& pull = rig.pull;
  rig.SetRange(0, 70000);
  ASSERT_EQ(pull.Active(), S_OK);
  ASSERT_TRUE(pull.WaitForEos(1));
  EXPECT_EQ(pull.PrepareForSeek(), S_OK);
  EXPECT_EQ(pull.beginFlushes.load(), 1);
  EXPECT_EQ(pull.endFlushes.load(), 1);
  ASSERT_EQ(pull.RestartAt(131072, 200000), S_OK);
  ASSERT_TRUE(pull.WaitForEos(2));
  pull.Inactive();
  const std::vector<Chunk> chunks = pull.Chunks();
  ASSERT_EQ(chunks.size(), 4u);
  const bool flags[] = {true, false, true, false};
  const LONGLONG positions[] = {0, 65536, 131072, 196608};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(chunks[i].discontinuity, flags[i]) << i;
    EXPECT_EQ(chunks[i].position, positions[i]) << i;
    EXPECT_TRUE(rig.Same(chunks[i], positions[i], chunks[i].length)) << i;
  }
  // Without a running thread the seek restarts nothing.
  pull.Inactive();
  EXPECT_EQ(pull.PrepareForSeek(), S_OK);
  EXPECT_EQ(pull.RestartAt(0, 1000), S_OK);
  EXPECT_FALSE(pull.ThreadExists());
}

// A chunk size the agreed buffers cannot hold is never read into them.
TEST(PullReader, ChunkLargerThanTheBuffersIsRefused) {
  Rig rig(300000);
  RecordingPull& pull = rig.pull;
  pull.SetChunkSize(65537);
  ASSERT_EQ(pull.Active(), S_OK);
  ASSERT_TRUE(pull.WaitForEos(1));
  pull.Inactive();
  EXPECT_TRUE(pull.Chunks().empty());
  EXPECT_EQ(rig.memory->GetStats().cReads, 0u);
  EXPECT_EQ(pull.Errors(), std::vector<HRESULT>{E_UNEXPECTED});
}

TEST(PullReader, ConnectionAndThreadCommandsWithoutASource) {
  RecordingPull other;
  EXPECT_EQ(other.Active(), E_UNEXPECTED);  // nothing connected
  EXPECT_EQ(other.Connect(nullptr, nullptr), E_FAIL);
  // An upstream object without IAsyncReader.
  HRESULT hr = S_OK;
  CSequentialAllocator* a = new CSequentialAllocator(nullptr, &hr, TRUE);
  a->AddRef();
  EXPECT_EQ(other.Connect(static_cast<IMemAllocator*>(a), a), E_FAIL);
  EXPECT_EQ(other.SourceReader(), nullptr);
  a->Release();
  // A second connection of a connected reader.
  Rig rig(1000);
  RecordingPull& pull = rig.pull;
  EXPECT_EQ(pull.Connect(rig.source->OutputPin(), rig.ring), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(pull.Inactive(), S_OK);  // no thread: nothing to stop
}

// The thread is paused and stopped even when the reader refuses the flush before the command, so
// that a seek never meets the thread's parsing and the thread never outlives the byte source.
TEST(PullReader, CommandsHoldWhenTheReaderRefusesToFlush) {
  const std::vector<BYTE> data = Pattern(3 * 1024 * 1024);
  CMemoryReader* memory = CMemoryReader::CreateView(data.data(), data.size());
  // A reader that refuses every flush, and otherwise serves the memory file.
  nvtest::CReaderDouble* reader = nvtest::CReaderDouble::Create(memory);
  reader->RefuseFlush(true);
  HRESULT hr = S_OK;
  CSequentialAllocator* ring = new CSequentialAllocator(nullptr, &hr, TRUE);
  ring->AddRef();
  {
    RecordingPull pull;
    ASSERT_EQ(pull.Connect(reader, ring), S_OK);
    ALLOCATOR_PROPERTIES request{4, 65536, 1, 0}, actual{};
    ASSERT_EQ(ring->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(ring->Commit(), S_OK);
    ASSERT_EQ(pull.Active(), S_OK);
    EXPECT_EQ(pull.PrepareForSeek(), S_OK);
    EXPECT_EQ(pull.GetThreadState(), static_cast<DWORD>(CPullPin::TM_Pause));
    const size_t paused = pull.Chunks().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pull.Chunks().size(), paused);  // nothing read while paused
    ASSERT_EQ(pull.RestartAt(65536, static_cast<LONGLONG>(data.size())), S_OK);
    EXPECT_EQ(pull.Inactive(), S_OK);
    EXPECT_FALSE(pull.ThreadExists());
    pull.Disconnect();
  }
  ring->Decommit();
  ring->Release();
  EXPECT_EQ(reader->Refs(), 1u);
  reader->Release();
  memory->Release();
}

}  // namespace
