// The byte source over the memory reader: plain reads, the retry rule of sources that report
// flag 0x100, the abort flag, and failures passed through.
#include <gtest/gtest.h>

#include "engine/byte_source.h"
#include "host/memory_reader.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include "tests/support/wait_until.h"

namespace {

std::vector<BYTE> Pattern(size_t size) {
  std::vector<BYTE> data(size);
  // The factor 7 is odd, so 256 neighbouring positions hold 256 different values and a read from a
  // slightly wrong offset shows up. Position 100, for example, holds 703 modulo 256, which is 191.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i * 7 + 3);
  return data;
}

struct SourceFixture {
  explicit SourceFixture(const MemoryReaderOptions& options, DWORD flags, size_t size = 1000)
      : data(Pattern(size)) {
    reader = CMemoryReader::Create(data.data(), data.size(), options);
    source = new CByteSource(reader);
    source->SetSourceFlags(flags);
  }
  // The source has its own reference to the reader, so it goes first. The Release then gives back
  // the reference from Create.
  ~SourceFixture() {
    delete source;
    reader->Release();
  }
  std::vector<BYTE> data;
  CMemoryReader* reader;
  CByteSource* source;
};

TEST(ByteSource, WithoutReaderEveryOperationFails) {
  CByteSource source(nullptr);
  EXPECT_FALSE(source.HasReader());
  LONGLONG length = 99;
  EXPECT_EQ(source.GetTotalLength(&length), E_FAIL);
  // The 99 set before the call must be overwritten, so a caller that ignores the result does not
  // go on with a stale length.
  EXPECT_EQ(length, 0);
  BYTE buffer[4];
  LONGLONG position = 0;
  LONG count = 7;
  EXPECT_EQ(source.ReadRaw(0, 4, buffer, &position, &count), E_FAIL);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(source.ReadAt(buffer, 4, 0), E_FAIL);
  EXPECT_EQ(source.RequestAllocator(nullptr, nullptr, nullptr), E_FAIL);
  // Null output pointers are reported as E_POINTER even though there is no reader, so the argument
  // check has to come before the reader check.
  EXPECT_EQ(source.GetTotalLength(nullptr), E_POINTER);
  EXPECT_EQ(source.ReadRaw(0, 4, nullptr, &position, &count), E_POINTER);
  EXPECT_EQ(source.ReadRaw(0, 4, buffer, nullptr, &count), E_POINTER);
  EXPECT_EQ(source.ReadRaw(0, 4, buffer, &position, nullptr), E_POINTER);
  EXPECT_EQ(source.ReadAt(nullptr, 4, 0), E_POINTER);
}

TEST(ByteSource, HoldsItsOwnReferenceToTheReader) {
  CMemoryReader* reader = CMemoryReader::Create(nullptr, 0);
  {
    CByteSource source(reader);
    EXPECT_EQ(reader->AddRef(), 3u);  // ours, the source's, this one
    reader->Release();
  }
  // A count of 0 proves that the source's destructor gave back exactly the one reference it took.
  EXPECT_EQ(reader->Release(), 0u);
}

// One row per way a read can be answered; every row reads 16 bytes at position 100.
TEST(ByteSource, ReadRawAnswers) {
  struct Row {
    const char* name;
    MemoryReaderOptions options;
    DWORD flags;
    HRESULT rawResult;
    LONG rawCount;
    HRESULT readAtResult;
  };
  MemoryReaderOptions plain;
  MemoryReaderOptions coded;
  coded.bCodedCounts = true;
  MemoryReaderOptions codedShort = coded;
  // The reader now serves at most 10 of the 16 bytes. In the coded form the count sits above the
  // low byte 5, so 10 bytes are answered as 0xA05.
  codedShort.lMaxChunk = 10;
  MemoryReaderOptions plainShort;
  plainShort.lMaxChunk = 10;
  MemoryReaderOptions failing;
  // The read covers positions 100 to 115 and so crosses 110, which makes the whole read fail
  // instead of coming back short.
  failing.llFailFromPosition = 110;
  failing.hrReadFailure = E_OUTOFMEMORY;
  MemoryReaderOptions notYetTwice;
  // Position 100 lies beyond the 50 available bytes, so the reader answers "not yet" twice before
  // it serves the data.
  notYetTwice.llAvailable = 50;
  notYetTwice.lNotYetAnswers = 2;
  MemoryReaderOptions notYetCoded = notYetTwice;
  notYetCoded.bCodedCounts = true;
  const Row rows[] = {
      {"plain read", plain, 0, S_OK, 16, S_OK},
      {"coded count 0x1005 means 16 bytes", coded, kSourceFlagCodedReads, S_OK, 16, S_OK},
      {"coded short count", codedShort, kSourceFlagCodedReads, S_OK, 10, E_FAIL},
      {"short plain read is S_FALSE, becomes E_FAIL", plainShort, 0, E_FAIL, 0, E_FAIL},
      {"failure passed through with count 0", failing, 0, E_OUTOFMEMORY, 0, E_OUTOFMEMORY},
      {"not yet, retried until served", notYetTwice, kSourceFlagCodedReads, S_OK, 16, S_OK},
      {"not yet, then a coded count", notYetCoded, kSourceFlagCodedReads, S_OK, 16, S_OK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SourceFixture f(row.options, row.flags);
    BYTE buffer[16] = {};
    LONGLONG position = -1;
    // Both outputs start at -1 so that a value left unwritten is noticed. The position must be
    // reported as 100 even in the rows that fail.
    LONG count = -1;
    EXPECT_EQ(f.source->ReadRaw(100, 16, buffer, &position, &count), row.rawResult);
    EXPECT_EQ(position, 100);
    EXPECT_EQ(count, row.rawCount);
    if (row.rawCount > 0) {
      EXPECT_EQ(std::memcmp(buffer, f.data.data() + 100, row.rawCount), 0);
    }

    f.reader->SetOptions(row.options);  // the same answers again for ReadAt
    BYTE again[16] = {};
    // ReadAt has no count to return, so a partial read is a failure: the coded short row gives
    // S_OK with 10 bytes from ReadRaw but E_FAIL here.
    EXPECT_EQ(f.source->ReadAt(again, 16, 100), row.readAtResult);
  }
}

TEST(ByteSource, CodedAnswerWithZeroCountFails) {
  MemoryReaderOptions coded;
  coded.bCodedCounts = true;
  SourceFixture f(coded, kSourceFlagCodedReads, 10);
  BYTE buffer[16];
  LONGLONG position = 0;
  LONG count = 5;
  // Past the end: the reader serves nothing and answers 0x5.
  EXPECT_EQ(f.source->ReadRaw(20, 16, buffer, &position, &count), E_FAIL);
  EXPECT_EQ(count, 0);
}

// Without flag 0x100 the codes 4 and 0x...5 are not interpreted: the read counts as complete.
TEST(ByteSource, CodesAreOnlyInterpretedWithTheFlag) {
  MemoryReaderOptions coded;
  coded.bCodedCounts = true;
  SourceFixture f(coded, 0);
  BYTE buffer[16];
  LONGLONG position = 0;
  LONG count = 0;
  // The code comes back unchanged as the result. The count is the 16 bytes requested, not a number
  // decoded from 0x1005.
  EXPECT_EQ(f.source->ReadRaw(0, 16, buffer, &position, &count), static_cast<HRESULT>(0x1005));
  EXPECT_EQ(count, 16);
}

TEST(ByteSource, AbortEndsTheWaitForData) {
  MemoryReaderOptions never;
  never.llAvailable = 10;
  never.lNotYetAnswers = -1;
  {
    // Already aborting: the first "not yet" answer returns at once.
    SourceFixture f(never, kSourceFlagCodedReads);
    f.source->SetAbort(true);
    BYTE buffer[16];
    LONGLONG position = 0;
    LONG count = 9;
    EXPECT_EQ(f.source->ReadRaw(0, 16, buffer, &position, &count), kReadNotYet);
    EXPECT_EQ(count, 0);
    // ReadRaw hands the "not yet" code to its caller, while ReadAt turns it into E_FAIL.
    EXPECT_EQ(f.source->ReadAt(buffer, 16, 0), E_FAIL);
    // Two calls gave two "not yet" answers, so neither call tried again once the abort flag was
    // set.
    EXPECT_EQ(f.reader->GetStats().cNotYet, 2u);
  }
  {
    // Abort raised by another thread while the read waits.
    SourceFixture f(never, kSourceFlagCodedReads);
    BYTE buffer[16];
    HRESULT hr = S_OK;
    std::thread reader([&] { hr = f.source->ReadAt(buffer, 16, 0); });
    // Three "not yet" answers show that the read is already in its retry loop, so the abort
    // interrupts a wait and is not merely seen at the start.
    nvtest::WaitUntil([&] { return f.reader->GetStats().cNotYet >= 3; }, std::chrono::hours(1));
    f.source->SetAbort(true);
    // The join must come before hr is checked, because the other thread writes it without a lock.
    reader.join();
    EXPECT_EQ(hr, E_FAIL);
  }
}

TEST(ByteSource, LengthAndItsFailure) {
  MemoryReaderOptions options;
  SourceFixture f(options, 0, 1234);
  LONGLONG length = 0;
  EXPECT_EQ(f.source->GetTotalLength(&length), S_OK);
  EXPECT_EQ(length, 1234);
  options.hrLength = E_UNEXPECTED;
  f.reader->SetOptions(options);
  EXPECT_EQ(f.source->GetTotalLength(&length), E_UNEXPECTED);
}

}  // namespace
