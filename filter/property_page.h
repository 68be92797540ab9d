// The splitter's property page (Windows only): the page a player's "filter properties" opens
// through OleCreatePropertyFrame, for the filters whose ISpecifyPropertyPages names it. It shows
// the open file's stream menu (the selected tracks marked), the default choice and why, and the
// chapters (filter/property_page_content.h), and edits the user's settings: the audio and
// subtitle language lists and the subtitle mode, written to the settings key at Apply, which a
// filter created afterwards reads (filter/preferences.h).
//
// Its controls, by their identifiers, so that a program driving the page can find them:
//   100 list   the tracks         101 list  the default choice     102 list  the chapters
//   110 edit   audio languages    111 edit  subtitle languages     112 drop-down list  subtitle
//                                                                  mode (unset, off, forced,
//                                                                  default, always)
// A frame built as a property sheet (Wine's) tells its pages of OK and Apply by PSN_APPLY to the
// window it gave the page, and may not call Apply itself: the page listens to that window for it
// while active. A frame that calls Apply as well finds the page clean the second time.
// Threads: the page is used on the thread of the frame that shows it (an STA), as every window is.
#pragma once

#ifdef _WIN32
#include <ocidl.h>

#include "platform/com/com_ptr.h"
#include "platform/dshow/combase.h"

// The filter's ISpecifyPropertyPages: a part of the filter (its IUnknown is the filter's) that
// names the page above.
class CSplitterPageList : public ISpecifyPropertyPages {
 public:
  explicit CSplitterPageList(IUnknown* owner) : m_owner(owner) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_owner->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }
  // One page: CLSID_NorvaneMkvPropertyPage, in task memory the caller frees.
  STDMETHODIMP GetPages(CAUUID* pPages) override;

 private:
  IUnknown* const m_owner;
};

class CSplitterPropertyPage : public CUnknown, public IPropertyPage {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
  STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
  STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
  STDMETHODIMP Show(UINT nCmdShow) override;
  STDMETHODIMP Move(LPCRECT pRect) override;
  STDMETHODIMP IsPageDirty() override;
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;
  STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

 private:
  explicit CSplitterPropertyPage(LPUNKNOWN pUnkOuter);
  ~CSplitterPropertyPage() override;

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls(int width);
  void Fill();
  void SetDirty();

  ComPtr<IPropertyPageSite> m_site;
  ComPtr<IUnknown> m_filter;
  HWND m_hwnd = nullptr;
  HWND m_parent = nullptr;
  WNDPROC m_parentProc = nullptr;  // the parent's procedure, while the page listens to it
  bool m_dirty = false;
  bool m_filling = false;
};
#endif
