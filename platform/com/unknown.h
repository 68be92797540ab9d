// IUnknown, IClassFactory and IPersist with the Windows method order. COM interfaces here are
// abstract classes without a virtual destructor; objects are released through Release.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

#ifdef _WIN32
#include <objidl.h>
#include <unknwn.h>
#else
// STDMETHOD(LockServer)(BOOL fLock) PURE becomes virtual HRESULT LockServer(BOOL fLock) = 0, as
// STDMETHODCALLTYPE is empty in this branch.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// C linkage keeps the exported name unmangled, so a module's entry point can be looked up by its
// plain name.
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" type STDAPICALLTYPE
#define PURE = 0

NV_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
NV_DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
NV_DEFINE_GUID(IID_IPersist, 0x0000010c, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Derived interfaces append their methods after these three vtable slots, so reordering or
// inserting one breaks every separately built caller.
struct IUnknown {
  // On success the caller owns a reference through *ppv and must Release it.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : public IUnknown {
  // A non-null pUnkOuter asks for aggregation, where COM requires riid to be IID_IUnknown.
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;
};
using LPCLASSFACTORY = IClassFactory*;

struct IPersist : public IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};
#endif
