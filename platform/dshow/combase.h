// COM object support of the filter kit: the live-object count, the non-delegating IUnknown and
// CUnknown, which implements reference counting and aggregation for every object of the kit.
//
// Aggregation: an object created with an outer unknown delegates its IUnknown methods (those
// DECLARE_IUNKNOWN defines) to the outer object; the outer object holds the inner object's
// non-delegating unknown (NonDelegatingQueryInterface with IID_IUnknown) and controls its
// lifetime through it. Without an outer unknown the object is its own owner.
#pragma once

#include <atomic>

#include "platform/com/unknown.h"

// The non-delegating half of an aggregatable object: the object's own reference count and
// interface table, as opposed to its IUnknown methods, which go to the owner.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

// Counts the kit's objects alive in this module, for DllCanUnloadNow.
class CBaseObject {
 public:
  // pName: a static text naming the object's class for diagnostics (may be null; not copied).
  explicit CBaseObject(const char* pName);
  ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  const char* ObjectName() const { return m_pName; }
  // Objects of the kit currently alive in this module.
  static LONG ObjectsActive();

 private:
  const char* m_pName;
  static std::atomic<LONG> m_cObjects;
};

// Reference counting and aggregation. The count starts at 0: the creator takes the first
// reference through NonDelegatingQueryInterface or NonDelegatingAddRef. The last
// NonDelegatingRelease deletes the object; the count is held at 1 during the deletion, so that a
// destructor that briefly takes and drops a reference to itself does not delete it twice.
// Counting is thread-safe.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // pUnk: the outer unknown when the object is aggregated, else null. phr is not touched (the
  // parameter exists for derived classes that report construction failures).
  CUnknown(const char* pName, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
  virtual ~CUnknown();

  // The outer unknown, or the object's own non-delegating unknown when it is not aggregated.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }

  // IID_IUnknown gives the non-delegating unknown (with a reference); every other IID
  // E_NOINTERFACE. Derived classes answer their interfaces first and call this last.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // The non-delegating unknown as a real IUnknown: its methods are the object's
  // NonDelegating* methods. Handed to an outer object, and the owner of a standalone object.
  class CInnerUnknown : public IUnknown {
   public:
    explicit CInnerUnknown(CUnknown* pObject) : m_pObject(pObject) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return m_pObject->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_pObject->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_pObject->NonDelegatingRelease(); }

   private:
    CUnknown* m_pObject;
  };

  CInnerUnknown m_innerUnknown{this};
  const LPUNKNOWN m_pUnknown;
};

// Hands out pUnk as the answer of a QueryInterface: adds a reference and stores it in *ppv.
// E_POINTER when ppv is null.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The IUnknown methods of a class derived from CUnknown and from COM interfaces: they delegate to
// the owner (the outer unknown, or the object itself).
#define DECLARE_IUNKNOWN                                                                           \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                          \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
