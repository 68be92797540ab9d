// The platform's player interfaces that a splitter answers beside the graph interfaces: the
// stream menu (IAMStreamSelect), chapter markers (IAMExtendedSeeking) and the descriptive text of
// the file (IAMMediaContent), with the automation basics they need (IDispatch, BSTR, LCID).
//
// Layouts, method orders and IIDs are the documented ones, so that a player built against the
// system's declarations talks to the filter. On Windows the system headers supply IDispatch,
// BSTR, IAMStreamSelect and IAMMediaContent; IAMExtendedSeeking, which the mingw headers lack,
// is declared here on every platform. The IIDs are given under names of our own on every platform
// (kIID_*), so that no build depends on an import library that may lack one.
#pragma once

#include "platform/com/strmif.h"
#include "platform/com/unknown.h"

#ifdef _WIN32
#include <oaidl.h>
#include <qnetwork.h>
#else

// ---- automation basics -------------------------------------------------------------------------

using LCID = DWORD;
using DISPID = LONG;
// A length-prefixed wide string: the 32-bit byte count sits before the characters, a zero after
// them. Made and freed by the COM runtime (SysAllocString / SysFreeString in comrt.h).
using BSTR = OLECHAR*;
// Only passed through: nothing here is answered through them.
struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

NV_DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IDispatch : public IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
  STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
};

// ---- the stream menu ---------------------------------------------------------------------------

inline constexpr DWORD AMSTREAMSELECTINFO_ENABLED = 0x1;
inline constexpr DWORD AMSTREAMSELECTINFO_EXCLUSIVE = 0x2;
inline constexpr DWORD AMSTREAMSELECTENABLE_ENABLE = 0x1;
inline constexpr DWORD AMSTREAMSELECTENABLE_ENABLEALL = 0x2;

struct IAMStreamSelect : public IUnknown {
  STDMETHOD(Count)(DWORD* pcStreams) PURE;
  // *ppmt and *ppszName are task memory the caller frees (DeleteMediaType, CoTaskMemFree);
  // *ppObject and *ppUnk carry one reference each.
  STDMETHOD(Info)(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
                  WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) PURE;
  STDMETHOD(Enable)(LONG lIndex, DWORD dwFlags) PURE;
};

// ---- descriptive text --------------------------------------------------------------------------

struct IAMMediaContent : public IDispatch {
  STDMETHOD(get_AuthorName)(BSTR* pbstrAuthorName) PURE;
  STDMETHOD(get_Title)(BSTR* pbstrTitle) PURE;
  STDMETHOD(get_Rating)(BSTR* pbstrRating) PURE;
  STDMETHOD(get_Description)(BSTR* pbstrDescription) PURE;
  STDMETHOD(get_Copyright)(BSTR* pbstrCopyright) PURE;
  STDMETHOD(get_BaseURL)(BSTR* pbstrBaseURL) PURE;
  STDMETHOD(get_LogoURL)(BSTR* pbstrLogoURL) PURE;
  STDMETHOD(get_LogoIconURL)(BSTR* pbstrLogoURL) PURE;
  STDMETHOD(get_WatermarkURL)(BSTR* pbstrWatermarkURL) PURE;
  STDMETHOD(get_MoreInfoURL)(BSTR* pbstrMoreInfoURL) PURE;
  STDMETHOD(get_MoreInfoBannerImage)(BSTR* pbstrMoreInfoBannerImage) PURE;
  STDMETHOD(get_MoreInfoBannerURL)(BSTR* pbstrMoreInfoBannerURL) PURE;
  STDMETHOD(get_MoreInfoText)(BSTR* pbstrMoreInfoText) PURE;
};
#endif

// {C1960960-17F5-11D1-ABE1-00A0C905F375}
NV_DEFINE_GUID(kIID_AMStreamSelect, 0xC1960960, 0x17F5, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
// {FA2AA8F4-8B62-11D0-A520-000000000000}
NV_DEFINE_GUID(kIID_AMMediaContent, 0xFA2AA8F4, 0x8B62, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
// {FA2AA8F9-8B62-11D0-A520-000000000000}
NV_DEFINE_GUID(kIID_AMExtendedSeeking, 0xFA2AA8F9, 0x8B62, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);

// ---- chapter markers ---------------------------------------------------------------------------

// get_ExSeekCapabilities' bits.
inline constexpr long kExSeekCanSeek = 0x1;
inline constexpr long kExSeekCanScan = 0x2;
inline constexpr long kExSeekMarkerSeek = 0x4;
inline constexpr long kExSeekScanWithoutClock = 0x8;

// Markers are numbered from 1; times are in seconds.
struct IAMExtendedSeeking : public IDispatch {
  STDMETHOD(get_ExSeekCapabilities)(long* pExCapabilities) PURE;
  STDMETHOD(get_MarkerCount)(long* pMarkerCount) PURE;
  STDMETHOD(get_CurrentMarker)(long* pCurrentMarker) PURE;
  STDMETHOD(GetMarkerTime)(long MarkerNum, double* pMarkerTime) PURE;
  STDMETHOD(GetMarkerName)(long MarkerNum, BSTR* pbstrMarkerName) PURE;
  STDMETHOD(put_PlaybackSpeed)(double Speed) PURE;
  STDMETHOD(get_PlaybackSpeed)(double* pSpeed) PURE;
};
