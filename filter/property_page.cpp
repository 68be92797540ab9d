// The splitter's property page on Windows: its window and controls, filled from the filter's
// interfaces and the settings key, and Apply writing the settings back.
#include "filter/property_page.h"

#include <prsht.h>

#include <string>

#include "filter/preferences.h"
#include "filter/property_page_content.h"
#include "filter/mkv_interfaces.h"
#include "platform/com/clsids.h"
#include "platform/dshow/dll_entry.h"

namespace {

constexpr int kTracksList = 100;
constexpr int kChoiceList = 101;
constexpr int kChaptersList = 102;
constexpr int kAudioLanguages = 110;
constexpr int kSubtitleLanguages = 111;
constexpr int kSubtitleMode = 112;

constexpr int kPageWidth = 440;
constexpr int kPageHeight = 360;
const wchar_t kWindowClass[] = L"NorvaneMkvSplitterPage";
const wchar_t kPageProperty[] = L"NorvaneMkvSplitterPage";  // the page, on the window the frame gave it

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

void FillList(HWND list, const std::vector<std::string>& lines, const char* empty) {
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  if (lines.empty()) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(empty).c_str()));
    return;
  }
  for (const std::string& line : lines) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
}

const SubtitleMode kModes[] = {SubtitleMode::Unset, SubtitleMode::Off, SubtitleMode::ForcedOnly, SubtitleMode::Default,
                               SubtitleMode::Always};

bool RegisterPageClass() {
  WNDCLASSW wc{};
  if (GetClassInfoW(g_hInst, kWindowClass, &wc)) return true;
  wc.lpfnWndProc = DefWindowProcW;  // replaced per window by the page's procedure at creation
  wc.hInstance = g_hInst;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  return RegisterClassW(&wc) != 0;
}

}  // namespace

STDMETHODIMP CSplitterPageList::GetPages(CAUUID* pPages) {
  if (pPages == nullptr) return E_POINTER;
  pPages->cElems = 0;
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pPages->pElems == nullptr) return E_OUTOFMEMORY;
  pPages->pElems[0] = CLSID_NorvaneMkvPropertyPage;
  pPages->cElems = 1;
  return S_OK;
}

CUnknown* CSplitterPropertyPage::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) {
  if (pUnkOuter != nullptr) {
    if (phr != nullptr) *phr = CLASS_E_NOAGGREGATION;
    return nullptr;
  }
  auto* page = new (std::nothrow) CSplitterPropertyPage(pUnkOuter);
  if (page == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return page;
}

CSplitterPropertyPage::CSplitterPropertyPage(LPUNKNOWN pUnkOuter)
    : CUnknown("MKV splitter property page", pUnkOuter) {}

CSplitterPropertyPage::~CSplitterPropertyPage() {
  if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
}

STDMETHODIMP CSplitterPropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSplitterPropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  m_site.Assign(pPageSite);
  return S_OK;
}

STDMETHODIMP CSplitterPropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
  if (cObjects > 0 && ppUnk == nullptr) return E_POINTER;
  m_filter = nullptr;
  // The first object that is a splitter (it answers the feature interface); a frame over several
  // filters shows the first.
  for (ULONG i = 0; i < cObjects; ++i) {
    ComPtr<IUnknown> features;
    if (ppUnk[i] != nullptr && SUCCEEDED(ppUnk[i]->QueryInterface(IID_IMkvSplitterSpecialFeature, features.PutVoid()))) {
      m_filter = ComPtr<IUnknown>(ppUnk[i]);
      break;
    }
  }
  if (m_hwnd != nullptr) Fill();
  return S_OK;
}

STDMETHODIMP CSplitterPropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
  if (pPageInfo == nullptr) return E_POINTER;
  static const wchar_t kTitle[] = L"MKV Splitter";
  auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kTitle));
  if (title == nullptr) return E_OUTOFMEMORY;
  memcpy(title, kTitle, sizeof kTitle);
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = title;
  pPageInfo->size.cx = kPageWidth;
  pPageInfo->size.cy = kPageHeight;
  pPageInfo->pszDocString = nullptr;
  pPageInfo->pszHelpFile = nullptr;
  pPageInfo->dwHelpContext = 0;
  return S_OK;
}

STDMETHODIMP CSplitterPropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) {
  if (pRect == nullptr) return E_POINTER;
  if (m_hwnd != nullptr) return E_UNEXPECTED;
  if (!RegisterPageClass()) return E_FAIL;
  m_hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, L"", WS_CHILD | WS_CLIPCHILDREN, pRect->left, pRect->top,
                           pRect->right - pRect->left, pRect->bottom - pRect->top, hWndParent, nullptr, g_hInst, nullptr);
  if (m_hwnd == nullptr) return E_FAIL;
  SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CSplitterPropertyPage::WindowProc));
  if (SetPropW(hWndParent, kPageProperty, this)) {
    m_parent = hWndParent;
    m_parentProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hWndParent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CSplitterPropertyPage::ParentProc)));
  }
  CreateControls(pRect->right - pRect->left);
  Fill();
  return S_OK;
}

STDMETHODIMP CSplitterPropertyPage::Deactivate() {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  if (m_parent != nullptr) {
    SetWindowLongPtrW(m_parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_parentProc));
    RemovePropW(m_parent, kPageProperty);
    m_parent = nullptr;
    m_parentProc = nullptr;
  }
  DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  return S_OK;
}

STDMETHODIMP CSplitterPropertyPage::Show(UINT nCmdShow) {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
  return S_OK;
}

STDMETHODIMP CSplitterPropertyPage::Move(LPCRECT pRect) {
  if (pRect == nullptr) return E_POINTER;
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
  return S_OK;
}

STDMETHODIMP CSplitterPropertyPage::IsPageDirty() { return m_dirty ? S_OK : S_FALSE; }

STDMETHODIMP CSplitterPropertyPage::Apply() {
  if (!m_dirty || m_hwnd == nullptr) return S_OK;
  const auto field = [this](int id) { return Utf8FromWide(WindowText(GetDlgItem(m_hwnd, id)).c_str(), -1); };
  TrackPreferences preferences;
  preferences.audioLanguages = ParseLanguageList(field(kAudioLanguages).c_str());
  preferences.subtitleLanguages = ParseLanguageList(field(kSubtitleLanguages).c_str());
  const LRESULT mode = SendMessageW(GetDlgItem(m_hwnd, kSubtitleMode), CB_GETCURSEL, 0, 0);
  if (mode > 0 && mode < static_cast<LRESULT>(sizeof kModes / sizeof kModes[0])) preferences.subtitleMode = kModes[mode];
  const HRESULT hr = WriteTrackPreferences(preferences);
  if (FAILED(hr)) return hr;
  m_dirty = false;
  return S_OK;
}

STDMETHODIMP CSplitterPropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CSplitterPropertyPage::TranslateAccelerator(MSG* pMsg) {
  if (pMsg == nullptr) return E_POINTER;
  return m_hwnd != nullptr && IsDialogMessageW(m_hwnd, pMsg) ? S_OK : S_FALSE;
}

LRESULT CALLBACK CSplitterPropertyPage::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* page = reinterpret_cast<CSplitterPropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_COMMAND && page != nullptr && !page->m_filling) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if ((code == EN_CHANGE && (id == kAudioLanguages || id == kSubtitleLanguages)) ||
        (code == CBN_SELCHANGE && id == kSubtitleMode)) {
      page->SetDirty();
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK CSplitterPropertyPage::ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* page = static_cast<CSplitterPropertyPage*>(GetPropW(hwnd, kPageProperty));
  if (page == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  const WNDPROC next = page->m_parentProc;
  if (message == WM_NOTIFY && lParam != 0 && reinterpret_cast<const NMHDR*>(lParam)->code == static_cast<UINT>(PSN_APPLY)) {
    page->Apply();
  }
  return next != nullptr ? CallWindowProcW(next, hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

void CSplitterPropertyPage::SetDirty() {
  m_dirty = true;
  if (m_site) m_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void CSplitterPropertyPage::CreateControls(int width) {
  const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const auto make = [this, font](const wchar_t* type, const wchar_t* text, DWORD style, int x, int y, int w, int h,
                                 int id) {
    HWND control = CreateWindowExW(type == std::wstring(L"EDIT") || type == std::wstring(L"LISTBOX") ? WS_EX_CLIENTEDGE : 0,
                                   type, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, m_hwnd,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_hInst, nullptr);
    if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  };
  const int inner = width - 16;
  const DWORD list = WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOSEL;
  make(L"STATIC", L"Tracks of the open file (* selected):", 0, 8, 6, inner, 16, 200);
  make(L"LISTBOX", L"", list, 8, 22, inner, 96, kTracksList);
  make(L"STATIC", L"Default choice:", 0, 8, 124, inner, 16, 201);
  make(L"LISTBOX", L"", list, 8, 140, inner, 48, kChoiceList);
  make(L"STATIC", L"Chapters:", 0, 8, 194, inner, 16, 202);
  make(L"LISTBOX", L"", list, 8, 210, inner, 52, kChaptersList);
  const int label = 150;
  make(L"STATIC", L"Audio languages:", 0, 8, 274, label, 16, 203);
  make(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, 8 + label, 270, inner - label, 22, kAudioLanguages);
  make(L"STATIC", L"Subtitle languages:", 0, 8, 302, label, 16, 204);
  make(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, 8 + label, 298, inner - label, 22, kSubtitleLanguages);
  make(L"STATIC", L"Subtitle mode:", 0, 8, 330, label, 16, 205);
  make(L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 8 + label, 326, 120, 120, kSubtitleMode);
  const HWND modes = GetDlgItem(m_hwnd, kSubtitleMode);
  for (const SubtitleMode mode : kModes) {
    SendMessageW(modes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(SubtitleModeName(mode)).c_str()));
  }
}

void CSplitterPropertyPage::Fill() {
  m_filling = true;
  PropertyPageContent content;
  if (m_filter) DescribeForPropertyPage(m_filter.Get(), &content);
  FillList(GetDlgItem(m_hwnd, kTracksList), content.tracks, content.hasFile ? "no tracks" : "no file is open");
  FillList(GetDlgItem(m_hwnd, kChoiceList), content.choice, "no file is open");
  FillList(GetDlgItem(m_hwnd, kChaptersList), content.chapters, "none");
  TrackPreferences preferences;
  ReadTrackPreferences(&preferences);
  SetWindowTextW(GetDlgItem(m_hwnd, kAudioLanguages), Wide(FormatLanguageList(preferences.audioLanguages)).c_str());
  SetWindowTextW(GetDlgItem(m_hwnd, kSubtitleLanguages), Wide(FormatLanguageList(preferences.subtitleLanguages)).c_str());
  WPARAM mode = 0;
  for (WPARAM i = 0; i < sizeof kModes / sizeof kModes[0]; ++i) {
    if (kModes[i] == preferences.subtitleMode) mode = i;
  }
  SendMessageW(GetDlgItem(m_hwnd, kSubtitleMode), CB_SETCURSEL, mode, 0);
  m_dirty = false;
  m_filling = false;
}
