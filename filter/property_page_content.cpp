// What the property page shows, read through the filter's interfaces (the stream menu, the default
// choice and why, the chapters), and the settings' text forms.
#include "filter/property_page_content.h"

#include <cstdio>

#include "filter/mkv_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/com/player_interfaces.h"
#include "platform/os/text.h"
#ifndef _WIN32
#include "platform/comrt/comrt.h"
#endif

namespace {

// Gathers what the page shows as UTF-8 lines, asking the filter for one interface per list.
// DescribeForPropertyPage empties the content and reads the default choice first, because that
// answer decides hasFile, and the stream menu and chapters are read only when it is set. A reader
// whose interface is refused returns with its list empty. Text handed out by the interfaces is
// converted and then released here, a BSTR with SysFreeString and a stream name with
// CoTaskMemFree.
std::string TakeBstr(BSTR text) {
  if (text == nullptr) return {};
  const std::string out = Utf8FromWide(text, -1);
  SysFreeString(text);
  return out;
}

// Rounds to the nearest millisecond; a negative time or NaN fails the comparison and shows as
// zero. Hours are not wrapped at 24. Example: 3661.5 s gives 3661500 ms, shown as 01:01:01.500.
std::string Clock(double seconds) {
  const long long ms = seconds > 0 ? static_cast<long long>(seconds * 1000.0 + 0.5) : 0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return buffer;
}

void ReadStreamMenu(IUnknown* filter, PropertyPageContent* content) {
  ComPtr<IAMStreamSelect> select;
  if (FAILED(filter->QueryInterface(kIID_AMStreamSelect, select.PutVoid()))) return;
  DWORD count = 0;
  if (select->Count(&count) == S_OK) {
    const char* groups[] = {"Video", "Audio", "Subtitles"};
    for (DWORD i = 0; i < count; ++i) {
      DWORD flags = 0;
      DWORD group = 0;
      WCHAR* name = nullptr;
      // The nulls decline the outputs the page does not show. An entry that fails is skipped, so
      // there can be fewer lines than count.
      if (FAILED(select->Info(static_cast<LONG>(i), nullptr, &flags, nullptr, &group, &name, nullptr, nullptr))) {
        continue;
      }
      std::string line = flags != 0 ? "* " : "  ";
      // The bound keeps an unexpected group number from indexing past the array: 2 gives
      // "Subtitles", 7 gives "Other".
      line += group < 3 ? groups[group] : "Other";
      line += ": " + Utf8FromWide(name, -1);
      if (name != nullptr) CoTaskMemFree(name);
      content->tracks.push_back(line);
    }
  }
}

void ReadChoice(IUnknown* filter, PropertyPageContent* content) {
  ComPtr<IMkvSplitterSpecialFeature> features;
  if (FAILED(filter->QueryInterface(IID_IMkvSplitterSpecialFeature, features.PutVoid()))) return;
  DefaultChoiceRecord choice{};
  if (features->GetFeature(kGetFeatureDefaultChoice, &choice) == S_OK) {
    content->hasFile = true;
    const char* groups[] = {"video", "audio", "subtitles"};
    for (int g = 0; g < 3; ++g) {
      char line[96];
      const char* why = ChoiceReasonName(static_cast<ChoiceReason>(choice.dwReason[g]));
      // Track number 0 stands for no selection; the reason is printed in both cases.
      if (choice.dwTrackNumber[g] != 0) {
        std::snprintf(line, sizeof line, "%s: track %u (%s)", groups[g], static_cast<unsigned>(choice.dwTrackNumber[g]),
                      why);
      } else {
        std::snprintf(line, sizeof line, "%s: none (%s)", groups[g], why);
      }
      content->choice.push_back(line);
    }
  }
}

void ReadChapters(IUnknown* filter, PropertyPageContent* content) {
  ComPtr<IAMExtendedSeeking> seeking;
  if (FAILED(filter->QueryInterface(kIID_AMExtendedSeeking, seeking.PutVoid()))) return;
  long count = 0;
  if (seeking->get_MarkerCount(&count) == S_OK) {
    // Markers count from 1, so the last index is count itself. A marker without a time is left out
    // and the others keep their numbers.
    for (long i = 1; i <= count; ++i) {
      double time = 0;
      BSTR name = nullptr;
      if (seeking->GetMarkerTime(i, &time) != S_OK) continue;
      std::string line = std::to_string(i) + "  " + Clock(time);
      if (seeking->GetMarkerName(i, &name) == S_OK) line += "  " + TakeBstr(name);
      content->chapters.push_back(line);
    }
  }
}

}  // namespace

HRESULT DescribeForPropertyPage(IUnknown* filter, PropertyPageContent* content) {
  if (filter == nullptr || content == nullptr) return E_POINTER;
  *content = PropertyPageContent{};
  ReadChoice(filter, content);
  if (content->hasFile) {
    ReadStreamMenu(filter, content);
    ReadChapters(filter, content);
  }
  return S_OK;
}

std::string Utf8FromWide(const WCHAR* text, int length) {
  if (text == nullptr || length == 0) return {};
  // The first call only measures. With length -1 the size includes the terminating 0, so "jpn"
  // measures 4 and the last byte is removed below.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::string FormatLanguageList(const std::vector<std::string>& languages) {
  std::string text;
  // The separator depends on the text so far, so none leads or trails.
  for (const std::string& language : languages) text += (text.empty() ? "" : ", ") + language;
  return text;
}
