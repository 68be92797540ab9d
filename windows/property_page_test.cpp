// property_page_test: opens the splitter's property page as a player's "filter properties" menu
// does, through OleCreatePropertyFrame on a splitter connected to a file, and drives it from a
// second thread as a user would: it waits for the frame, reads every control of the page (the
// track, choice and chapter lists, the settings fields), saves a picture of the frame, types a
// new audio language list into its field, presses Apply and OK. Then it reads the settings key
// and asks a new splitter on the same file which audio track it chose.
//
// Usage: property_page_test FILE AUDIO_LANGUAGES SCREENSHOT.bmp
// Prints "page ...", "control ...", "frame ..." lines while the page is open, then
// "registry AudioLanguages=..." and "new filter: audio track N (reason)". Exit status 0 when
// every step worked, 1 otherwise (the failing step is printed).
#include <windows.h>

#include <ocidl.h>
#include <olectl.h>
#include <strmif.h>
#include <uuids.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "filter/mkv_interfaces.h"
#include "platform/com/clsids.h"

namespace {

// {58DBF268-84B8-476E-B598-6C6DEA43DECC}: the splitter.
const CLSID kClsidSplitter = {0x58DBF268, 0x84B8, 0x476E, {0xB5, 0x98, 0x6C, 0x6D, 0xEA, 0x43, 0xDE, 0xCC}};
const wchar_t kCaption[] = L"Norvane test";

std::string Narrow(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

std::wstring Text(HWND hwnd) {
  wchar_t buffer[512] = {};
  // WM_GETTEXT through SendMessage: works across threads for every control.
  SendMessageW(hwnd, WM_GETTEXT, 511, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buffer[128] = {};
  GetClassNameW(hwnd, buffer, 127);
  return buffer;
}

std::atomic<int> g_failures{0};
void Fail(const char* what) {
  std::printf("FAIL %s\n", what);
  std::fflush(stdout);
  ++g_failures;
}

HRESULT ConnectedSplitter(const std::wstring& file, IGraphBuilder** graph, IBaseFilter** splitter) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(graph));
  IBaseFilter* source = nullptr;
  if (SUCCEEDED(hr)) hr = (*graph)->AddSourceFilter(file.c_str(), L"File Source", &source);
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(kClsidSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(splitter));
  }
  if (SUCCEEDED(hr)) hr = (*graph)->AddFilter(*splitter, L"Splitter");
  IEnumPins* pins = nullptr;
  IPin* out = nullptr;
  IPin* in = nullptr;
  if (SUCCEEDED(hr)) hr = source->EnumPins(&pins);
  if (SUCCEEDED(hr)) hr = pins->Next(1, &out, nullptr) == S_OK ? S_OK : E_FAIL;
  if (pins != nullptr) pins->Release();
  pins = nullptr;
  if (SUCCEEDED(hr)) hr = (*splitter)->EnumPins(&pins);
  if (SUCCEEDED(hr)) hr = pins->Next(1, &in, nullptr) == S_OK ? S_OK : E_FAIL;
  if (SUCCEEDED(hr)) hr = (*graph)->ConnectDirect(out, in, nullptr);
  if (pins != nullptr) pins->Release();
  if (out != nullptr) out->Release();
  if (in != nullptr) in->Release();
  if (source != nullptr) source->Release();
  return hr;
}

// The frame window OleCreatePropertyFrame made: a top-level window of this process whose title
// holds the caption.
HWND FindFrame() {
  struct Search {
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND hwnd, LPARAM context) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(hwnd, &process);
        if (process != GetCurrentProcessId() || !IsWindowVisible(hwnd)) return TRUE;
        if (Text(hwnd).find(kCaption) == std::wstring::npos) return TRUE;
        reinterpret_cast<Search*>(context)->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM context) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// A 24-bit BMP of the window as the screen shows it.
bool SaveScreenshot(HWND hwnd, const std::wstring& path) {
  RECT rect{};
  if (!GetWindowRect(hwnd, &rect)) return false;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bitmap != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != 0;
    GdiFlush();
    SelectObject(memory, old);
  }
  if (ok) {
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD imageSize = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + imageSize;
    FILE* out = _wfopen(path.c_str(), L"wb");
    ok = out != nullptr;
    if (ok) {
      ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
           std::fwrite(bits, imageSize, 1, out) == 1;
      ok = std::fclose(out) == 0 && ok;
    }
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

// A click as the button reports it to its dialog (BM_CLICK from another thread can be lost when
// the frame is not the active window, as under a display without a window manager).
void Click(HWND button) {
  PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

HWND ButtonNamed(HWND frame, const wchar_t* name) {
  for (HWND child : Descendants(frame)) {
    std::wstring text = Text(child);
    std::wstring plain;
    for (wchar_t c : text) {
      if (c != L'&') plain += c;
    }
    if (_wcsicmp(ClassOf(child).c_str(), L"Button") == 0 && plain == name) return child;
  }
  return nullptr;
}

// The user: reads the page, takes its picture, types the languages, presses Apply and OK.
void DriveThePage(const std::wstring& languages, const std::wstring& screenshot) {
  HWND frame = nullptr;
  for (int i = 0; i < 200 && frame == nullptr; ++i) {
    Sleep(100);
    frame = FindFrame();
  }
  if (frame == nullptr) {
    Fail("no property frame appeared");
    return;
  }
  std::printf("frame title=%s\n", Narrow(Text(frame)).c_str());
  HWND page = nullptr;
  for (int i = 0; i < 50 && page == nullptr; ++i) {
    for (HWND child : Descendants(frame)) {
      if (ClassOf(child) == L"NorvaneMkvSplitterPage") page = child;
    }
    if (page == nullptr) Sleep(100);
  }
  if (page == nullptr) {
    Fail("the frame holds no splitter page");
    PostMessageW(frame, WM_CLOSE, 0, 0);
    return;
  }
  Sleep(300);  // the frame finishes showing the page
  for (HWND child : Descendants(page)) {
    const int id = GetDlgCtrlID(child);
    const std::wstring type = ClassOf(child);
    std::printf("control id=%d class=%s text=%s\n", id, Narrow(type).c_str(), Narrow(Text(child)).c_str());
    if (_wcsicmp(type.c_str(), L"ListBox") == 0) {
      const LRESULT count = SendMessageW(child, LB_GETCOUNT, 0, 0);
      for (LRESULT i = 0; i < count; ++i) {
        wchar_t item[512] = {};
        if (SendMessageW(child, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) < 511) {
          SendMessageW(child, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
        }
        std::printf("  item list=%d %s\n", id, Narrow(item).c_str());
      }
    } else if (_wcsicmp(type.c_str(), L"ComboBox") == 0) {
      const LRESULT selected = SendMessageW(child, CB_GETCURSEL, 0, 0);
      wchar_t item[128] = {};
      if (selected >= 0) SendMessageW(child, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(item));
      std::printf("  selected list=%d %s\n", id, Narrow(item).c_str());
    }
  }
  std::fflush(stdout);
  if (!SaveScreenshot(frame, screenshot)) Fail("cannot save the screenshot");
  HWND audio = GetDlgItem(page, 110);
  if (audio == nullptr) {
    Fail("the page has no audio language field");
  } else {
    // As typing does: the text changes and the field tells its parent.
    SendMessageW(audio, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(languages.c_str()));
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(110, EN_CHANGE), reinterpret_cast<LPARAM>(audio));
  }
  HWND apply = ButtonNamed(frame, L"Apply");
  if (apply == nullptr) {
    Fail("the frame has no Apply button");
  } else {
    // Apply is enabled once the page reports a change to its frame; a frame that does not
    // enable it applies the page at OK.
    const bool enabled = IsWindowEnabled(apply) != 0;
    std::printf("frame apply enabled=%d\n", enabled ? 1 : 0);
    if (enabled) Click(apply);
  }
  Sleep(200);
  HWND ok = ButtonNamed(frame, L"OK");
  if (ok != nullptr) {
    Click(ok);
    for (int i = 0; i < 100 && IsWindow(frame); ++i) Sleep(50);
    std::printf("frame ok clicked, frame %s\n", IsWindow(frame) ? "still open" : "closed");
  } else {
    Fail("the frame has no OK button");
    PostMessageW(frame, WM_CLOSE, 0, 0);
  }
  std::fflush(stdout);
}

const char* ReasonName(DWORD reason) {
  const char* names[] = {"none", "the only track", "preferred language", "Default flag", "codec and size",
                         "language of the audio", "forced, language of the audio", "subtitles off"};
  return reason < 8 ? names[reason] : "none";
}

int Run(const std::wstring& file, const std::wstring& languages, const std::wstring& screenshot) {
  IGraphBuilder* graph = nullptr;
  IBaseFilter* splitter = nullptr;
  HRESULT hr = ConnectedSplitter(file, &graph, &splitter);
  if (FAILED(hr)) {
    std::printf("FAIL cannot connect the splitter to the file: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  ISpecifyPropertyPages* specify = nullptr;
  CAUUID pages{};
  hr = splitter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  if (SUCCEEDED(hr)) hr = specify->GetPages(&pages);
  if (specify != nullptr) specify->Release();
  if (FAILED(hr) || pages.cElems != 1 || !IsEqualGUID(pages.pElems[0], CLSID_NorvaneMkvPropertyPage)) {
    std::printf("FAIL ISpecifyPropertyPages: 0x%08lx, %lu pages\n", static_cast<unsigned long>(hr), pages.cElems);
    return 1;
  }
  std::printf("page clsid ok\n");
  std::thread user(DriveThePage, languages, screenshot);
  IUnknown* object = splitter;
  hr = OleCreatePropertyFrame(nullptr, 0, 0, kCaption, 1, &object, pages.cElems, pages.pElems, 0, 0, nullptr);
  std::printf("frame returned 0x%08lx\n", static_cast<unsigned long>(hr));
  std::fflush(stdout);
  user.join();
  CoTaskMemFree(pages.pElems);
  if (FAILED(hr)) Fail("OleCreatePropertyFrame failed");
  splitter->Release();
  graph->Release();

  HKEY key = nullptr;
  wchar_t value[256] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Norvane\\MKV Splitter", 0, KEY_READ, &key) == ERROR_SUCCESS &&
      RegQueryValueExW(key, L"AudioLanguages", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    std::printf("registry AudioLanguages=%s\n", Narrow(value).c_str());
  } else {
    Fail("no AudioLanguages value in the settings key");
  }
  if (key != nullptr) RegCloseKey(key);

  graph = nullptr;
  splitter = nullptr;
  hr = ConnectedSplitter(file, &graph, &splitter);
  IMkvSplitterSpecialFeature* features = nullptr;
  DefaultChoiceRecord choice{};
  if (SUCCEEDED(hr)) hr = splitter->QueryInterface(IID_IMkvSplitterSpecialFeature, reinterpret_cast<void**>(&features));
  if (SUCCEEDED(hr)) hr = features->GetFeature(kGetFeatureDefaultChoice, &choice);
  if (hr == S_OK) {
    std::printf("new filter: audio track %lu (%s)\n", choice.dwTrackNumber[1], ReasonName(choice.dwReason[1]));
  } else {
    Fail("a new filter does not report its choice");
  }
  if (features != nullptr) features->Release();
  if (splitter != nullptr) splitter->Release();
  if (graph != nullptr) graph->Release();
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: property_page_test FILE AUDIO_LANGUAGES SCREENSHOT.bmp\n");
    return 2;
  }
  // The frame is modal and runs on this thread, a single-threaded apartment, as a player's is.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int status = Run(argv[1], argv[2], argv[3]);
  CoUninitialize();
  return status;
}
