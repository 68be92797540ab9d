// Reference counting and aggregation of CUnknown.
#include <gtest/gtest.h>

#include "platform/dshow/combase.h"

namespace {

// Two interfaces of our own: the inner object implements IInner, the outer one IOuter.
NV_DEFINE_GUID(IID_IInner, 0x1a2b3c01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
NV_DEFINE_GUID(IID_IOuter, 0x1a2b3c02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);

struct IInner : public IUnknown {
  STDMETHOD_(int, Value)() PURE;
};
struct IOuter : public IUnknown {
  STDMETHOD_(int, Other)() PURE;
};

int g_destroyed = 0;

class CInner : public CUnknown, public IInner {
 public:
  explicit CInner(LPUNKNOWN outer) : CUnknown("CInner", outer) {}
  ~CInner() override {
    ++g_destroyed;
    // A destructor that takes and drops a reference must not delete the object again.
    NonDelegatingAddRef();
    NonDelegatingRelease();
  }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IInner) return GetInterface(static_cast<IInner*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(int) Value() override { return 42; }
};

// Aggregates a CInner: IInner requests go to the inner object's non-delegating unknown.
class COuter : public CUnknown, public IOuter {
 public:
  COuter() : CUnknown("COuter", nullptr) {
    CInner* inner = new CInner(GetOwner());
    inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_pInner));
  }
  ~COuter() override { m_pInner->Release(); }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IOuter) return GetInterface(static_cast<IOuter*>(this), ppv);
    if (riid == IID_IInner) return m_pInner->QueryInterface(riid, ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(int) Other() override { return 7; }
  LONG Count() const { return m_cRef; }

 private:
  IUnknown* m_pInner = nullptr;
};

TEST(Unknown, CountsReferencesAndDeletesAtZero) {
  g_destroyed = 0;
  const LONG before = CBaseObject::ObjectsActive();
  CInner* object = new CInner(nullptr);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);

  IInner* inner = nullptr;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IInner, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(inner->Value(), 42);
  EXPECT_EQ(inner->AddRef(), 2u);
  // IUnknown of a standalone object is its non-delegating unknown; it counts the same object.
  IUnknown* unknown = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown->Release(), 2u);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(inner->QueryInterface(IID_IOuter, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(inner->QueryInterface(IID_IInner, nullptr), E_POINTER);

  EXPECT_EQ(inner->Release(), 1u);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(Unknown, AggregatedObjectDelegatesToItsOuterObject) {
  g_destroyed = 0;
  COuter* outer = new COuter();
  IOuter* iouter = nullptr;
  ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_IOuter, reinterpret_cast<void**>(&iouter)), S_OK);
  EXPECT_EQ(outer->Count(), 1);

  // The inner interface is reached through the outer object and counts on the outer object.
  IInner* inner = nullptr;
  ASSERT_EQ(iouter->QueryInterface(IID_IInner, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(inner->Value(), 42);
  EXPECT_EQ(outer->Count(), 2);

  // From the inner interface, every interface of the whole object is reachable, and IUnknown is
  // the outer object's identity.
  IOuter* again = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IOuter, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, iouter);
  IUnknown* identity1 = nullptr;
  IUnknown* identity2 = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity1)), S_OK);
  ASSERT_EQ(iouter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity2)), S_OK);
  EXPECT_EQ(identity1, identity2);
  EXPECT_EQ(outer->Count(), 5);
  identity1->Release();
  identity2->Release();
  again->Release();

  inner->Release();
  EXPECT_EQ(outer->Count(), 1);
  EXPECT_EQ(g_destroyed, 0);
  // The last outer reference destroys both objects.
  iouter->Release();
  EXPECT_EQ(g_destroyed, 1);
}

}  // namespace
