// ComPtr: which operations count a reference, which take one over, and that the last release
// destroys the object exactly once.
#include <gtest/gtest.h>

#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"

namespace {

// A counted object that records its count and its destruction.
struct CCounted : public IUnknown {
  explicit CCounted(int* destroyed) : destroyed(destroyed) {}
  virtual ~CCounted() { ++*destroyed; }
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --count;
    if (left == 0) delete this;
    return left;
  }
  ULONG count = 1;  // the creator's
  int* destroyed;
};
struct CDerived : public CCounted {
  using CCounted::CCounted;
};

// A function that hands out a new reference through an out-parameter.
HRESULT HandOut(CCounted* object, CCounted** out) {
  object->AddRef();
  *out = object;
  return S_OK;
}

TEST(ComPtr, CountsItsOwnReferenceAndTakesOverOnlyWhenTold) {
  int destroyed = 0;
  auto* object = new CCounted(&destroyed);
  {
    ComPtr<CCounted> counted(object);  // its own
    EXPECT_EQ(object->count, 2u);
    ComPtr<CCounted> copy = counted;
    EXPECT_EQ(object->count, 3u);
    ComPtr<CCounted> moved = std::move(copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(object->count, 3u);
    ComPtr<CCounted> adopted = ComPtr<CCounted>::Adopt(object);  // the creator's reference
    EXPECT_EQ(object->count, 3u);
    EXPECT_EQ(adopted.Detach(), object);  // handed back: the creator's again
    EXPECT_FALSE(adopted);
    EXPECT_EQ(object->count, 3u);
  }
  EXPECT_EQ(object->count, 1u);
  EXPECT_EQ(destroyed, 0);
  object->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(ComPtr, ReplacingReleasesThePreviousObjectOnce) {
  int destroyed = 0;
  ComPtr<CCounted> holder = ComPtr<CCounted>::Adopt(new CCounted(&destroyed));
  holder.Attach(new CCounted(&destroyed));
  EXPECT_EQ(destroyed, 1);
  auto* third = new CCounted(&destroyed);
  ASSERT_EQ(HandOut(third, holder.Put()), S_OK);  // Put releases the second first
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(holder.Get(), third);
  third->Release();  // the creator's: the holder keeps the one handed out
  EXPECT_EQ(third->count, 1u);
  holder = nullptr;
  EXPECT_EQ(destroyed, 3);
}

TEST(ComPtr, AssigningTheObjectItHoldsKeepsItAlive) {
  int destroyed = 0;
  ComPtr<CCounted> holder = ComPtr<CCounted>::Adopt(new CCounted(&destroyed));
  holder.Assign(holder.Get());  // the only reference: counted before the old one goes
  ComPtr<CCounted>& same = holder;
  holder = same;
  holder = std::move(same);
  EXPECT_EQ(destroyed, 0);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->count, 1u);
  holder.Reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(ComPtr, ConvertsFromADerivedHolderWithoutCountingAgain) {
  int destroyed = 0;
  ComPtr<CDerived> derived = ComPtr<CDerived>::Adopt(new CDerived(&destroyed));
  ComPtr<CCounted> base = derived;
  EXPECT_EQ(base->count, 2u);
  ComPtr<CCounted> moved = std::move(derived);
  EXPECT_EQ(moved->count, 2u);
  base.Reset();
  moved.Reset();
  EXPECT_EQ(destroyed, 1);
}

// A reference kept in a plain field, as the kit's pins keep theirs.
TEST(ComPtr, FieldHelpersReplaceAndReleaseAPlainReference) {
  int destroyed = 0;
  auto* first = new CCounted(&destroyed);
  CCounted* field = first;  // the creator's reference, now the field's
  auto* second = new CCounted(&destroyed);
  ReplaceReference(field, second);
  EXPECT_EQ(field, second);
  EXPECT_EQ(destroyed, 1);  // the first went with the field's reference
  EXPECT_EQ(second->count, 2u);
  ReplaceReference(field, field);  // the same object: counted before the old one goes
  EXPECT_EQ(second->count, 2u);
  ReleaseReference(field);
  EXPECT_EQ(field, nullptr);
  EXPECT_EQ(second->count, 1u);
  ReleaseReference(field);  // null: nothing
  second->Release();
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
