/*
 * Drives an allocator through its life on a single thread: set properties, commit, take and
 * release samples, decommit, and sometimes commit again. Each allocator test owns a fresh fixture,
 * whose destructor decommits before it releases, so samples must be back by then for the memory to
 * go. Failures are read from the stored result code next to a null sample pointer. The later tests
 * look at the sample itself, first built by hand over a stack buffer and then taken from an
 * allocator through its second interface.
 */
#include "platform/dshow/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/dshow/mtype.h"

namespace {

// An allocator with one reference held by the test, released at the end.
struct AllocatorFixture {
  AllocatorFixture() {
    HRESULT hr = S_OK;
    auto* p = new CMemAllocator("test allocator", nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    // The query takes the one reference that the destructor gives back; the raw pointer p is not
    // counted and must not be used to release anything.
    EXPECT_EQ(p->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc)), S_OK);
  }
  // A committed allocator keeps itself alive until it is decommitted, as its users do here.
  ~AllocatorFixture() {
    // A test that drops the last reference itself sets alloc to null, so that nothing is released
    // twice.
    if (alloc == nullptr) return;
    alloc->Decommit();
    alloc->Release();
  }
  // The default alignment is 1 because 0 is refused with VFW_E_BADALIGN. The values really granted
  // land in actual, which may differ from the request.
  HRESULT Set(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
    ALLOCATOR_PROPERTIES request{count, size, align, prefix};
    return alloc->SetProperties(&request, &actual);
  }
  // Returns null on failure and leaves the reason in last. With flags 0 the call blocks while no
  // buffer is free, so a test that drains the allocator on its only thread has to pass
  // AM_GBF_NOWAIT.
  IMediaSample* Get(DWORD flags = 0) {
    IMediaSample* s = nullptr;
    last = alloc->GetBuffer(&s, nullptr, nullptr, flags);
    return s;
  }
  static BYTE* Ptr(IMediaSample* s) {
    BYTE* p = nullptr;
    EXPECT_EQ(s->GetPointer(&p), S_OK);
    return p;
  }

  IMemAllocator* alloc = nullptr;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT last = S_OK;
};

TEST(MemAllocator, SetPropertiesRoundsAndRefuses) {
  struct Case {
    ALLOCATOR_PROPERTIES request;
    HRESULT hr;
    LONG actualSize = 0;  // when it succeeds
  };
  // Size 10 with alignment 8 becomes 16. With a prefix of 2 the sum 12 is rounded to 16, and
  // taking the prefix off again leaves 14. Rounding 0x7FFFFFF0 up to a multiple of 64 would give
  // 0x80000000, one more than a LONG holds. 131072 is a power of two and is still refused, so the
  // alignment has an upper limit as well.
  const Case cases[] = {
      {{4, 16, 1, 0}, S_OK, 16},
      {{4, 10, 8, 0}, S_OK, 16},             // rounded up to the alignment
      {{4, 10, 8, 2}, S_OK, 14},             // prefix + size is what is aligned
      {{2, 0x7FFFFFF0, 64, 0}, E_INVALIDARG},  // rounding would overflow
      {{4, 16, 3, 0}, VFW_E_BADALIGN},
      {{4, 16, 0, 0}, VFW_E_BADALIGN},
      {{4, 16, 131072, 0}, VFW_E_BADALIGN},
      {{-1, 16, 1, 0}, E_INVALIDARG},
      {{4, -16, 1, 0}, E_INVALIDARG},
      {{4, 16, 1, -4}, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.request.cBuffers << "x" << c.request.cbBuffer << " align "
                                      << c.request.cbAlign << " prefix " << c.request.cbPrefix);
    // A fresh allocator for each row keeps properties accepted in one case from showing up in the
    // next.
    AllocatorFixture f;
    ALLOCATOR_PROPERTIES request = c.request;
    EXPECT_EQ(f.alloc->SetProperties(&request, &f.actual), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(f.actual.cbBuffer, c.actualSize);
      // GetProperties has to report the rounded size, not the requested one, while the buffer
      // count stays as asked.
      ALLOCATOR_PROPERTIES got{};
      EXPECT_EQ(f.alloc->GetProperties(&got), S_OK);
      EXPECT_EQ(got.cbBuffer, c.actualSize);
      EXPECT_EQ(got.cBuffers, c.request.cBuffers);
    }
  }
  AllocatorFixture f;
  EXPECT_EQ(f.alloc->SetProperties(nullptr, &f.actual), E_POINTER);
}

// Walks the states in order: nothing set, properties set, committed. GetBuffer reports
// VFW_E_NOT_COMMITTED in both of the first two, so setting properties alone hands out nothing.
TEST(MemAllocator, CommitNeedsPropertiesAndGetBufferNeedsCommit) {
  AllocatorFixture f;
  EXPECT_EQ(f.alloc->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(f.Get(), nullptr);
  EXPECT_EQ(f.last, VFW_E_NOT_COMMITTED);
  ASSERT_EQ(f.Set(2, 8), S_OK);
  EXPECT_EQ(f.Get(), nullptr);
  EXPECT_EQ(f.last, VFW_E_NOT_COMMITTED);
  EXPECT_EQ(f.alloc->Commit(), S_OK);
  // Committing twice is allowed and succeeds again.
  EXPECT_EQ(f.alloc->Commit(), S_OK);
  EXPECT_EQ(f.alloc->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
}

// All buffers lie in one block, back to back with the stride of prefix + size; a fresh free list
// hands them out in address order, afterwards the most recently released first.
TEST(MemAllocator, BuffersBackToBackAndFreeList) {
  for (LONG prefix : {0, 8}) {
    SCOPED_TRACE(prefix);
    AllocatorFixture f;
    ASSERT_EQ(f.Set(4, 16, 8, prefix), S_OK);
    ASSERT_EQ(f.alloc->Commit(), S_OK);
    // With prefix 0 the stride is 16. With prefix 8 the sum 24 is already a multiple of 8, so
    // cbBuffer stays 16 and the stride is 24.
    const LONG stride = f.actual.cbBuffer + prefix;
    std::vector<IMediaSample*> s;
    for (int i = 0; i < 4; ++i) s.push_back(f.Get());
    for (int i = 0; i < 4; ++i) {
      ASSERT_NE(s[static_cast<size_t>(i)], nullptr);
      EXPECT_EQ(f.Ptr(s[static_cast<size_t>(i)]), f.Ptr(s[0]) + i * stride);
      EXPECT_EQ(s[static_cast<size_t>(i)]->GetSize(), f.actual.cbBuffer);
    }
    // The alignment applies to the start of the prefix, which lies just before the address that
    // GetPointer returns.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f.Ptr(s[0]) - prefix) % 8, 0u);
    // All four buffers are out, so without AM_GBF_NOWAIT this call would wait forever for a
    // release that only this thread could make.
    EXPECT_EQ(f.Get(AM_GBF_NOWAIT), nullptr);
    EXPECT_EQ(f.last, VFW_E_TIMEOUT);

    IMemAllocatorCallbackTemp* cb = nullptr;
    ASSERT_EQ(f.alloc->QueryInterface(IID_IMemAllocatorCallbackTemp, reinterpret_cast<void**>(&cb)), S_OK);
    LONG free = -1;
    EXPECT_EQ(cb->GetFreeCount(&free), S_OK);
    EXPECT_EQ(free, 0);
    // Sample 2 goes back first and sample 1 second, which puts sample 1 at the head of the free
    // list; the next GetBuffer must return it.
    s[2]->Release();
    s[1]->Release();
    EXPECT_EQ(cb->GetFreeCount(&free), S_OK);
    EXPECT_EQ(free, 2);
    cb->Release();
    IMediaSample* again = f.Get();
    EXPECT_EQ(again, s[1]);
    // Sample 2 is already back, so these three releases return the rest before Decommit.
    again->Release();
    s[0]->Release();
    s[3]->Release();
    EXPECT_EQ(f.alloc->Decommit(), S_OK);
  }
}

// A sample goes back clean: flags, times, media times and an attached type are forgotten.
TEST(MemAllocator, ReleasedSampleIsReset) {
  AllocatorFixture f;
  // With a single buffer the second GetBuffer can only return the same sample, which makes
  // leftovers from the first use visible.
  ASSERT_EQ(f.Set(1, 32), S_OK);
  ASSERT_EQ(f.alloc->Commit(), S_OK);
  IMediaSample* s = f.Get();
  ASSERT_NE(s, nullptr);
  REFERENCE_TIME t0 = 5, t1 = 9;
  LONGLONG m0 = 1, m1 = 2;
  AM_MEDIA_TYPE mt{};
  // Any GUID would do as major type here; nothing interprets it.
  mt.majortype = IID_IPin;
  s->SetTime(&t0, &t1);
  s->SetMediaTime(&m0, &m1);
  s->SetSyncPoint(TRUE);
  s->SetPreroll(TRUE);
  s->SetDiscontinuity(TRUE);
  EXPECT_EQ(s->SetMediaType(&mt), S_OK);
  EXPECT_EQ(s->SetActualDataLength(7), S_OK);
  s->Release();
  IMediaSample* t = f.Get();
  ASSERT_EQ(t, s);
  EXPECT_EQ(t->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(t->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_EQ(t->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(t->IsPreroll(), S_FALSE);
  EXPECT_EQ(t->IsDiscontinuity(), S_FALSE);
  // Preset to a valid address so that the check below proves GetMediaType writes null when no type
  // is attached.
  AM_MEDIA_TYPE* pmt = &mt;
  EXPECT_EQ(t->GetMediaType(&pmt), S_FALSE);
  EXPECT_EQ(pmt, nullptr);
  t->Release();
}

// Decommit with a sample out: GetBuffer fails at once, properties cannot change, and the
// allocator lives on (even without any other reference) until the sample comes back.
TEST(MemAllocator, DecommitWaitsForOutstandingSamples) {
  // Taken before the fixture exists, so the allocator itself counts as one above this value.
  const LONG before = CBaseObject::ObjectsActive();
  AllocatorFixture f;
  ASSERT_EQ(f.Set(2, 16), S_OK);
  ASSERT_EQ(f.alloc->Commit(), S_OK);
  IMediaSample* s = f.Get();
  ASSERT_NE(s, nullptr);
  BYTE* p = f.Ptr(s);
  // The refusal code tells the states apart: VFW_E_ALREADY_COMMITTED while committed,
  // VFW_E_BUFFERS_OUTSTANDING once decommitted with a sample still out.
  EXPECT_EQ(f.alloc->SetProperties(&f.actual, &f.actual), VFW_E_ALREADY_COMMITTED);
  EXPECT_EQ(f.alloc->Decommit(), S_OK);
  EXPECT_EQ(f.Get(), nullptr);
  EXPECT_EQ(f.last, VFW_E_NOT_COMMITTED);
  EXPECT_EQ(f.alloc->SetProperties(&f.actual, &f.actual), VFW_E_BUFFERS_OUTSTANDING);

  // Commit again before the sample is back: the same buffers, no new allocation.
  EXPECT_EQ(f.alloc->Commit(), S_OK);
  IMediaSample* other = f.Get();
  ASSERT_NE(other, nullptr);
  // Size 16, alignment 1 and no prefix give a stride of 16, so the second buffer starts 16 bytes
  // after the one still held.
  EXPECT_EQ(f.Ptr(other), p + 16);
  other->Release();
  EXPECT_EQ(f.alloc->Decommit(), S_OK);

  // This drops the last outside reference. Clearing the pointer keeps the fixture's destructor
  // from touching the allocator afterwards.
  f.alloc->Release();
  f.alloc = nullptr;
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
  // The allocator is still counted because of the held sample, and that sample must remain usable
  // until its release, which then destroys the allocator too.
  EXPECT_EQ(s->SetActualDataLength(16), S_OK);
  s->Release();
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

// Properties that do not change keep the block over Decommit/Commit; new ones replace it.
TEST(MemAllocator, RecommitKeepsOrReplacesTheBlock) {
  AllocatorFixture f;
  ASSERT_EQ(f.Set(3, 64), S_OK);
  ASSERT_EQ(f.alloc->Commit(), S_OK);
  IMediaSample* s = f.Get();
  s->Release();
  EXPECT_EQ(f.alloc->Decommit(), S_OK);
  EXPECT_EQ(f.alloc->Commit(), S_OK);
  IMediaSample* t = f.Get();
  EXPECT_EQ(t, s);
  t->Release();
  EXPECT_EQ(f.alloc->Decommit(), S_OK);
  // New properties are accepted here only because the allocator is decommitted and its sample is
  // back.
  ASSERT_EQ(f.Set(5, 128), S_OK);
  ASSERT_EQ(f.alloc->Commit(), S_OK);
  // AM_GBF_NOWAIT ends the loop with a null sample after the fifth buffer; a blocking call would
  // hang there.
  std::vector<IMediaSample*> all;
  while (IMediaSample* u = f.Get(AM_GBF_NOWAIT)) all.push_back(u);
  EXPECT_EQ(all.size(), 5u);
  for (IMediaSample* u : all) {
    EXPECT_EQ(u->GetSize(), 128);
    // Each sample must go back, or the fixture's Decommit would leave the allocator waiting for
    // it.
    u->Release();
  }
}

// Lives on the test's stack, so Release only counts down and never deletes. The count starts at 1
// for the test itself, and a 2 therefore means that the allocator holds a reference.
class CountingNotify : public IMemAllocatorNotifyCallbackTemp {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP NotifyRelease() override {
    ++calls;
    return S_OK;
  }
  int refs = 1;
  int calls = 0;
};

TEST(MemAllocator, ReleaseCallback) {
  AllocatorFixture f;
  CountingNotify notify;
  IMemAllocatorCallbackTemp* cb = nullptr;
  ASSERT_EQ(f.alloc->QueryInterface(IID_IMemAllocatorCallbackTemp, reinterpret_cast<void**>(&cb)), S_OK);
  ASSERT_EQ(cb->SetNotify(&notify), S_OK);
  EXPECT_EQ(notify.refs, 2);
  ASSERT_EQ(f.Set(2, 8), S_OK);
  ASSERT_EQ(f.alloc->Commit(), S_OK);
  f.Get()->Release();
  f.Get()->Release();
  EXPECT_EQ(notify.calls, 2);
  // Removing the callback also gives up the allocator's reference. This has to happen before the
  // test ends, since notify is declared after the fixture and is destroyed before it.
  ASSERT_EQ(cb->SetNotify(nullptr), S_OK);
  EXPECT_EQ(notify.refs, 1);
  f.Get()->Release();
  EXPECT_EQ(notify.calls, 2);
  cb->Release();
}

// ---- CMediaSample -----------------------------------------------------------------------------

TEST(MediaSample, Times) {
  struct Case {
    bool start;
    bool stop;
    HRESULT hr;
    REFERENCE_TIME outStop;
  };
  // A start without a stop is reported as a stop one unit later, 100 giving 101, together with
  // VFW_S_NO_STOP_TIME.
  const Case cases[] = {
      {false, false, VFW_E_SAMPLE_TIME_NOT_SET, 0},
      {true, false, VFW_S_NO_STOP_TIME, 101},
      {true, true, S_OK, 250},
  };
  HRESULT hr = S_OK;
  BYTE buffer[8];
  CMediaSample* s = new CMediaSample("sample", nullptr, &hr, buffer, 8);
  // A missing allocator is reported through hr, yet the object is built and works for the rest of
  // the test.
  EXPECT_EQ(hr, VFW_E_NEED_OWNER);
  // A new sample carries no reference of its own; this one is what the final Release drops.
  s->AddRef();
  for (const Case& c : cases) {
    REFERENCE_TIME start = 100, stop = 250;
    EXPECT_EQ(s->SetTime(c.start ? &start : nullptr, c.stop ? &stop : nullptr), S_OK);
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(s->GetTime(&a, &b), c.hr);
    if (c.start) {
      EXPECT_EQ(a, 100);
      EXPECT_EQ(b, c.outStop);
    }
  }
  LONGLONG m0 = 3, m1 = 4;
  // Unlike SetTime, a media start without a media end is refused. Two nulls clear the media times.
  EXPECT_EQ(s->SetMediaTime(&m0, nullptr), E_POINTER);
  EXPECT_EQ(s->SetMediaTime(&m0, &m1), S_OK);
  m0 = m1 = 0;
  EXPECT_EQ(s->GetMediaTime(&m0, &m1), S_OK);
  EXPECT_EQ(m0, 3);
  EXPECT_EQ(m1, 4);
  EXPECT_EQ(s->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(s->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);

  // The buffer is 8 bytes long, so 9 and -1 are out of range while 8 just fits.
  EXPECT_EQ(s->SetActualDataLength(9), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(8), S_OK);
  EXPECT_EQ(s->GetActualDataLength(), 8);
  // Without an allocator the last release deletes the sample (ASan checks the leak).
  s->Release();
}

TEST(MediaSample, MediaTypeAndProperties) {
  AllocatorFixture f;
  ASSERT_EQ(f.Set(1, 16), S_OK);
  ASSERT_EQ(f.alloc->Commit(), S_OK);
  IMediaSample* s = f.Get();
  IMediaSample2* s2 = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2)), S_OK);

  BYTE format[3] = {1, 2, 3};
  AM_MEDIA_TYPE mt{};
  mt.majortype = IID_IPin;
  mt.cbFormat = 3;
  mt.pbFormat = format;
  ASSERT_EQ(s->SetMediaType(&mt), S_OK);
  AM_MEDIA_TYPE* copy = nullptr;
  ASSERT_EQ(s->GetMediaType(&copy), S_OK);
  ASSERT_NE(copy, nullptr);
  // The returned type has its own copy of the format block, so DeleteMediaType can free it without
  // touching the local array.
  EXPECT_NE(copy->pbFormat, format);
  EXPECT_EQ(copy->cbFormat, 3u);
  EXPECT_EQ(copy->pbFormat[2], 3);
  DeleteMediaType(copy);

  REFERENCE_TIME t0 = 10, t1 = 20;
  s->SetTime(&t0, &t1);
  s->SetSyncPoint(TRUE);
  s->SetActualDataLength(5);
  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(s2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.cbData, sizeof(props));
  EXPECT_EQ(props.dwSampleFlags,
            static_cast<DWORD>(AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TYPECHANGED | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID));
  EXPECT_EQ(props.lActual, 5);
  EXPECT_EQ(props.tStart, 10);
  EXPECT_EQ(props.tStop, 20);
  EXPECT_NE(props.pMediaType, nullptr);
  EXPECT_EQ(props.cbBuffer, 16);

  // The flags decide which fields count. Without STOPVALID the stop time is dropped, without
  // SPLICEPOINT the sync point is cleared, and without TYPECHANGED the attached type goes,
  // although pMediaType is still filled in.
  props.dwSampleFlags = AM_SAMPLE_PREROLL | AM_SAMPLE_TIMEVALID;
  props.lActual = 2;
  props.tStart = 77;
  ASSERT_EQ(s2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)), S_OK);
  EXPECT_EQ(s->IsPreroll(), S_OK);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->GetActualDataLength(), 2);
  EXPECT_EQ(s->GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(t0, 77);
  EXPECT_EQ(s->GetMediaType(&copy), S_FALSE);

  props.lActual = 17;
  EXPECT_EQ(s2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)), VFW_E_BUFFER_OVERFLOW);
  // A valid length again, so that the next refusal can only come from the foreign buffer pointer:
  // a sample's buffer cannot be exchanged this way.
  props.lActual = 1;
  props.pbBuffer = format;
  EXPECT_EQ(s2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)), E_INVALIDARG);
  // The byte count of 8 is less than the cbData stored in the record itself.
  EXPECT_EQ(s2->SetProperties(8, reinterpret_cast<const BYTE*>(&props)), E_INVALIDARG);
  s2->Release();
  s->Release();
}

}  // namespace
