/*
 * Shows what a player would see of a file through the splitter's interfaces: default tracks,
 * stream menu, chapters, content texts and HDR data, as plain text or JSON. ReadView collects all
 * of it into a View first, and DescribePlayerViewOf then formats that View without further calls
 * to the filter. DescribePlayerView builds a temporary graph around a file for this, with the
 * preferences set before the splitter is connected. The remaining functions parse the language,
 * subtitle mode and stream menu options and apply them to a filter.
 */
#include "cli/player_view.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli/args.h"
#include "cli/json.h"
#include "cli/units.h"
#include "cli/text.h"
#include "filter/mkv_interfaces.h"
#include "host/file_source.h"
#include "host/graph.h"
#include "platform/com/player_interfaces.h"
#include "platform/comrt/comrt.h"

namespace {

// Unlisted values, 0 among them, read as "none".
const char* ReasonName(DWORD reason) {
  switch (reason) {
    case 1: return "the only track";
    case 2: return "preferred language";
    case 3: return "Default flag";
    case 4: return "codec and size";
    case 5: return "language of the audio";
    case 6: return "forced, language of the audio";
    case 7: return "subtitles off";
    default: return "none";
  }
}

// A BSTR as UTF-8 (freed here); empty for null.
std::string TakeBstr(BSTR text) {
  if (text == nullptr) return std::string();
  // The length is counted up to the first zero character, so anything behind an embedded zero is
  // left out. The string is freed only after the UTF-8 copy exists.
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  const std::string out = Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
  SysFreeString(text);
  return out;
}

// The HDR record as "track 1 mastering R 0.708,0.292 ... light MaxCLL 1000 MaxFALL 400", or as
// a JSON object.
std::string DescribeHdr(const HdrMetadataRecord& hdr, bool json) {
  // One buffer serves each part in turn and is appended to out before the next part overwrites it.
  // The largest part holds ten numbers of five significant digits, so it fits in 512 bytes.
  char text[512];
  std::string out;
  const bool mastering = (hdr.dwFlags & kHdrMastering) != 0;
  const bool light = (hdr.dwFlags & kHdrLightLevel) != 0;
  // Each part depends on its own flag, so a record with light levels alone gives
  // {"track":1,"max_cll":1000,"max_fall":400}.
  if (json) {
    // What the file does not give is absent.
    std::snprintf(text, sizeof text, "{\"track\":%u", static_cast<unsigned>(hdr.dwTrackNumber));
    out += text;
    if (mastering) {
      std::snprintf(text, sizeof text,
                    ",\"mastering\":{\"red\":[%.5g,%.5g],\"green\":[%.5g,%.5g],\"blue\":[%.5g,%.5g],\"white\":[%.5g,%.5g],"
                    "\"max_luminance\":%.5g,\"min_luminance\":%.5g}",
                    hdr.primaries[0][0], hdr.primaries[0][1], hdr.primaries[1][0], hdr.primaries[1][1],
                    hdr.primaries[2][0], hdr.primaries[2][1], hdr.whitePoint[0], hdr.whitePoint[1], hdr.luminanceMax,
                    hdr.luminanceMin);
      out += text;
    }
    if (light) {
      std::snprintf(text, sizeof text, ",\"max_cll\":%u,\"max_fall\":%u", static_cast<unsigned>(hdr.dwMaxCLL),
                    static_cast<unsigned>(hdr.dwMaxFALL));
      out += text;
    }
    return out + "}";
  }
  // The plain form gives luminance as a range from minimum to maximum, whereas the JSON form names
  // the maximum first. With neither flag set only "track 1" is left.
  std::snprintf(text, sizeof text, "track %u", static_cast<unsigned>(hdr.dwTrackNumber));
  out += text;
  if (mastering) {
    std::snprintf(text, sizeof text,
                  " mastering R %.5g,%.5g G %.5g,%.5g B %.5g,%.5g white %.5g,%.5g luminance %.5g-%.5g cd/m2",
                  hdr.primaries[0][0], hdr.primaries[0][1], hdr.primaries[1][0], hdr.primaries[1][1],
                  hdr.primaries[2][0], hdr.primaries[2][1], hdr.whitePoint[0], hdr.whitePoint[1], hdr.luminanceMin,
                  hdr.luminanceMax);
    out += text;
  }
  if (light) {
    std::snprintf(text, sizeof text, " light MaxCLL %u MaxFALL %u cd/m2", static_cast<unsigned>(hdr.dwMaxCLL),
                  static_cast<unsigned>(hdr.dwMaxFALL));
    out += text;
  }
  return out;
}

// The time is in seconds, as GetMarkerTime gives it; it becomes 100 ns units only when it is
// written.
struct Chapter {
  double time;
  std::string name;
};

// The group is the number the menu reports: 0 video, 1 audio, 2 subtitles, anything higher is
// shown as "other".
struct MenuEntry {
  DWORD group;
  bool enabled;
  std::string name;
};

// The has flags tell whether the record beside them was filled; without its flag a record must not
// be shown. The lists need no flag, as empty means there is nothing to show.
struct View {
  DefaultChoiceRecord choice{};
  std::vector<MenuEntry> menu;  // the stream menu (IAMStreamSelect), in its order
  bool hasChoice = false;
  HdrMetadataRecord hdr{};
  bool hasHdr = false;
  std::vector<Chapter> chapters;
  std::vector<std::pair<const char*, std::string>> content;
};

// Each interface is optional: if the filter lacks one, its part of the View stays empty and the
// others are still read. No failure is reported to the caller. Every interface obtained is
// released in its own block.
void ReadView(IBaseFilter* filter, View* view) {
  IMkvSplitterSpecialFeature* features = nullptr;
  if (SUCCEEDED(filter->QueryInterface(IID_IMkvSplitterSpecialFeature, reinterpret_cast<void**>(&features)))) {
    // Compared with S_OK and not tested with SUCCEEDED, so that an S_FALSE answer counts as no
    // record.
    view->hasChoice = features->GetFeature(kGetFeatureDefaultChoice, &view->choice) == S_OK;
    // The mastering display and light levels of the first video track, which no media type carries.
    view->hdr.cbSize = sizeof(HdrMetadataRecord);
    view->hasHdr = features->GetFeature(kGetFeatureHdrMetadata, &view->hdr) == S_OK;
    features->Release();
  }
  IAMStreamSelect* select = nullptr;
  if (SUCCEEDED(filter->QueryInterface(kIID_AMStreamSelect, reinterpret_cast<void**>(&select)))) {
    DWORD count = 0;
    if (SUCCEEDED(select->Count(&count))) {
      for (DWORD i = 0; i < count; ++i) {
        DWORD flags = 0, group = 0;
        WCHAR* name = nullptr;
        // Only flags, group and name are wanted, so the other outputs are null. The name is
        // allocated for the caller, which is why it goes to CoTaskMemFree once it has been
        // converted.
        if (FAILED(select->Info(static_cast<LONG>(i), nullptr, &flags, nullptr, &group, &name, nullptr, nullptr))) continue;
        std::string text;
        if (name != nullptr) {
          std::size_t length = 0;
          while (name[length] != 0) ++length;
          text = Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), length));
          CoTaskMemFree(name);
        }
        view->menu.push_back(MenuEntry{group, (flags & AMSTREAMSELECTINFO_ENABLED) != 0, text});
      }
    }
    select->Release();
  }
  IAMExtendedSeeking* seeking = nullptr;
  if (SUCCEEDED(filter->QueryInterface(kIID_AMExtendedSeeking, reinterpret_cast<void**>(&seeking)))) {
    long count = 0;
    if (seeking->get_MarkerCount(&count) == S_OK) {
      // Markers are numbered from 1, so the loop includes count itself.
      for (long i = 1; i <= count; ++i) {
        Chapter chapter{0, ""};
        BSTR name = nullptr;
        // A chapter without a time is left out, while one without a name stays in the list with an
        // empty name.
        if (seeking->GetMarkerTime(i, &chapter.time) != S_OK) continue;
        if (seeking->GetMarkerName(i, &name) == S_OK) chapter.name = TakeBstr(name);
        view->chapters.push_back(chapter);
      }
    }
    seeking->Release();
  }
  IAMMediaContent* content = nullptr;
  if (SUCCEEDED(filter->QueryInterface(kIID_AMMediaContent, reinterpret_cast<void**>(&content)))) {
    struct Field {
      const char* name;
      // A pointer to member lets one loop call the four getters, which share a signature. The
      // calling convention is part of the type and has to match that of the interface methods.
      HRESULT (STDMETHODCALLTYPE IAMMediaContent::*get)(BSTR*);
    };
    const Field fields[] = {{"title", &IAMMediaContent::get_Title},
                            {"author", &IAMMediaContent::get_AuthorName},
                            {"copyright", &IAMMediaContent::get_Copyright},
                            {"description", &IAMMediaContent::get_Description}};
    for (const Field& field : fields) {
      BSTR text = nullptr;
      // A text that is not available adds no entry, so the output has keys only for the getters
      // that answered S_OK.
      if ((content->*field.get)(&text) == S_OK) view->content.emplace_back(field.name, TakeBstr(text));
    }
    content->Release();
  }
}

}  // namespace

int ParsePreferenceOption(int argc, char** argv, int* i, PreferenceOptions* options) {
  const char* arg = argv[*i];
  const bool audio = !std::strcmp(arg, "--audio-lang");
  const bool subtitles = !std::strcmp(arg, "--sub-lang");
  const bool mode = !std::strcmp(arg, "--sub-mode");
  if (!audio && !subtitles && !mode) return 0;
  const char* value =
      OptionValue(argc, argv, i, mode ? "off, forced, default or always" : "language codes, separated by commas");
  if (value == nullptr) return -1;
  if (mode) {
    const char* names[] = {"off", "forced", "default", "always"};
    // The mode number is the place in the list plus one: "off" is 1 and "always" is 4. Reordering
    // the names would change the values sent to the splitter.
    for (int m = 0; m < 4; ++m) {
      if (!std::strcmp(value, names[m])) {
        options->subtitleMode = m + 1;
        return 1;
      }
    }
    return UsageError("--sub-mode: '%s' is not a mode (off, forced, default or always)", value);
  }
  std::vector<std::string>& list = audio ? options->audioLanguages : options->subtitleLanguages;
  std::string item;
  // The loop has no end condition because the closing zero must pass through the same branch as a
  // comma, or the last code would be lost. "jpn,eng" stores jpn at the comma and eng at the zero.
  // Codes are appended, so giving the option twice extends the list.
  for (const char* p = value;; ++p) {
    if (*p == ',' || *p == 0) {
      if (PackLanguageCode(item.c_str()) == 0) {
        return UsageError("%s: '%s' is not a language code (ISO 639-2 like jpn, or an IETF tag like pt-BR)", arg,
                          item.c_str());
      }
      list.push_back(item);
      item.clear();
      if (*p == 0) break;
    } else {
      item += *p;
    }
  }
  return 1;
}

int ParseStreamSelectOption(int argc, char** argv, int* i, std::vector<LONG>* entries) {
  if (std::strcmp(argv[*i], "--stream-select") != 0) return 0;
  const char* value = OptionValue(argc, argv, i, "a stream menu index from 0");
  if (value == nullptr) return -1;
  long long index = 0;
  // The limit is the largest LONG and negative numbers are refused, so the casts here and in
  // CheckStreamSelection keep the value.
  if (!ParseCountText(value, 0, 0x7FFFFFFF, &index)) {
    return UsageError("--stream-select: '%s' is not a stream menu index (a whole number from 0)", value);
  }
  entries->push_back(static_cast<LONG>(index));
  return 1;
}

// Reports the first entry beyond the menu and returns S_FALSE. When the filter has no stream menu,
// or its size cannot be read, the check passes and ApplyStreamSelection is left to return the
// failure.
HRESULT CheckStreamSelection(IBaseFilter* filter, const std::vector<LONG>& entries) {
  if (entries.empty()) return S_OK;
  IAMStreamSelect* select = nullptr;
  if (FAILED(filter->QueryInterface(kIID_AMStreamSelect, reinterpret_cast<void**>(&select)))) return S_OK;
  DWORD count = 0;
  const bool counted = SUCCEEDED(select->Count(&count));
  select->Release();
  for (const LONG entry : entries) {
    // Indexes start at 0: in a menu of 5 entries, 4 passes and 5 is refused with the range "0 to
    // 4".
    if (!counted || static_cast<DWORD>(entry) < count) continue;
    UsageError("--stream-select: the stream menu has no entry %ld (it has %lu: 0 to %ld; info lists them)",
               static_cast<long>(entry), static_cast<unsigned long>(count), static_cast<long>(count) - 1);
    return S_FALSE;
  }
  return S_OK;
}

HRESULT ApplyStreamSelection(IBaseFilter* filter, const std::vector<LONG>& entries) {
  if (entries.empty()) return S_OK;
  IAMStreamSelect* select = nullptr;
  if (FAILED(filter->QueryInterface(kIID_AMStreamSelect, reinterpret_cast<void**>(&select)))) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  // Entries are enabled in the order given on the command line, so a later one can override an
  // earlier one of the same group. A failure ends the loop, but the entries already enabled stay
  // so.
  for (const LONG entry : entries) {
    hr = select->Enable(entry, AMSTREAMSELECTENABLE_ENABLE);
    if (FAILED(hr)) break;
  }
  select->Release();
  return hr;
}

HRESULT ApplyPreferenceOptions(IBaseFilter* filter, const PreferenceOptions& options) {
  if (!options.Any()) return S_OK;
  IMkvSplitter* splitter = nullptr;
  if (FAILED(filter->QueryInterface(IID_IMkvSplitter, reinterpret_cast<void**>(&splitter)))) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  // Does nothing once a call has failed, so the calls below can simply follow one another and hr
  // keeps the first error.
  const auto set = [&](LONG option, LONG value) {
    if (SUCCEEDED(hr)) hr = splitter->SetOption(option, value, 0);
  };
  // Each given list replaces the one of the settings key.
  if (!options.audioLanguages.empty()) set(kOptionAudioLanguage, 0);
  // The codes must come after the 0 sent above, which starts the list anew. "jpn,eng" makes three
  // calls: 0, then jpn, then eng.
  for (const std::string& code : options.audioLanguages) set(kOptionAudioLanguage, PackLanguageCode(code.c_str()));
  if (!options.subtitleLanguages.empty()) set(kOptionSubtitleLanguage, 0);
  for (const std::string& code : options.subtitleLanguages) {
    set(kOptionSubtitleLanguage, PackLanguageCode(code.c_str()));
  }
  // A negative mode means that none was given, and the splitter's own setting stays.
  if (options.subtitleMode >= 0) set(kOptionSubtitleMode, options.subtitleMode);
  splitter->Release();
  return hr;
}

HRESULT DescribePlayerView(const char* file, const ModuleOptions& module, const PreferenceOptions& preferences,
                           bool json, const char* indent, std::string* out) {
  if (file == nullptr || out == nullptr) return E_POINTER;
  // Declared ahead of the block below so that it outlives the splitter it creates: all references
  // are released inside the block, and the host goes away only on return.
  CModuleHost host;
  HRESULT hr = host.Start(module);
  if (FAILED(hr)) return hr;
  {
    CAsyncFileSource* source = nullptr;
    hr = CAsyncFileSource::CreateFromFile(file, FileSourceOptions(), &source);
    if (FAILED(hr)) return hr;
    IBaseFilter* filter = nullptr;
    hr = host.CreateSplitter(&filter);
    // From here each step runs only while hr is a success, so every failure reaches the one set of
    // releases at the end. The preferences have to be in place before Connect gives the splitter
    // its source.
    if (SUCCEEDED(hr)) hr = ApplyPreferenceOptions(filter, preferences);
    CFilterGraph* graph = SUCCEEDED(hr) ? CFilterGraph::Create() : nullptr;
    if (SUCCEEDED(hr) && graph == nullptr) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = graph->AddFilter(source, u"Source");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(filter, u"Splitter");
    IPin* input = nullptr;
    if (SUCCEEDED(hr)) {
      input = FindPin(filter, PINDIR_INPUT);
      hr = input != nullptr ? graph->Connect(source->OutputPin(), input) : VFW_E_NOT_FOUND;
    }
    // Asked while the splitter is still connected to the source and before any reference is
    // dropped.
    if (SUCCEEDED(hr)) hr = DescribePlayerViewOf(filter, json, indent, out);
    if (input != nullptr) input->Release();
    if (graph != nullptr) graph->Release();
    if (filter != nullptr) filter->Release();
    source->Release();
  }
  return hr;
}

// Builds the whole description in a local string and appends it to *out at the end, so text the
// caller already has there is kept. Parts the filter does not offer do not make the call fail.
HRESULT DescribePlayerViewOf(IBaseFilter* filter, bool json, const char* indent, std::string* out) {
  if (filter == nullptr || out == nullptr) return E_POINTER;
  View view;
  ReadView(filter, &view);
  const char* groups[] = {"video", "audio", "subtitles"};
  const auto groupName = [&](DWORD group) { return group < 3 ? groups[group] : "other"; };
  const auto chapterTime = [](double seconds) {
    // Converts seconds to 100 ns units, so 12.5 becomes 125000000. A time that is not finite
    // becomes 0, because llround has no defined result for it.
    return static_cast<REFERENCE_TIME>(std::llround(std::isfinite(seconds) ? seconds * 1e7 : 0.0));
  };
  std::string text;
  // Takes only the numbers and fixed words of a line. Names from the file can have any length and
  // are appended to text directly, so this buffer cannot cut them.
  char line[160];
  if (json) {
    text += "{";
    // In JSON an unavailable choice has no key at all, while the plain form says "unavailable".
    // The menu, chapters and content keys are written even when they are empty.
    if (view.hasChoice) {
      text += "\"default_choice\":{";
      for (int g = 0; g < 3; ++g) {
        // Track number 0 means that no track of this kind was chosen; the reason is still given,
        // for example "subtitles off".
        if (view.choice.dwTrackNumber[g] != 0) {
          std::snprintf(line, sizeof line, "%s\"%s\":{\"track\":%u,\"reason\":\"%s\"}", g ? "," : "", groups[g],
                        static_cast<unsigned>(view.choice.dwTrackNumber[g]), ReasonName(view.choice.dwReason[g]));
        } else {
          std::snprintf(line, sizeof line, "%s\"%s\":{\"reason\":\"%s\"}", g ? "," : "", groups[g],
                        ReasonName(view.choice.dwReason[g]));
        }
        text += line;
      }
      text += "},";
    }
    text += "\"stream_menu\":[";
    for (std::size_t m = 0; m < view.menu.size(); ++m) {
      const MenuEntry& entry = view.menu[m];
      std::snprintf(line, sizeof line, "%s{\"index\":%zu,\"group\":\"%s\",\"enabled\":%s,\"name\":", m ? "," : "", m,
                    groupName(entry.group), entry.enabled ? "true" : "false");
      // Names go through JsonQuoted here and through PrintableText in the plain form, as they come
      // from the file.
      text += line + JsonQuoted(entry.name) + "}";
    }
    text += "],\"chapters\":[";
    for (std::size_t c = 0; c < view.chapters.size(); ++c) {
      // JSON gives the time as a whole number of 100 ns units; the plain form below shows it as a
      // clock time.
      std::snprintf(line, sizeof line, "%s{\"time\":%lld,\"name\":", c ? "," : "",
                    static_cast<long long>(chapterTime(view.chapters[c].time)));
      text += line + JsonQuoted(view.chapters[c].name) + "}";
    }
    text += "],\"content\":{";
    for (std::size_t f = 0; f < view.content.size(); ++f) {
      // The separator also carries the opening quote of the key, so the first field gets the quote
      // alone and later ones a comma before it.
      text += (f ? ",\"" : "\"") + std::string(view.content[f].first) + "\":" + JsonQuoted(view.content[f].second);
    }
    text += "}";
    // Comes last and brings its own leading comma, so leaving it out still gives valid JSON.
    if (view.hasHdr) text += ",\"hdr\":" + DescribeHdr(view.hdr, true);
    text += "}";
  } else {
    text += std::string(indent) + "default choice:" + (view.hasChoice ? "\n" : " unavailable\n");
    // The loop tests hasChoice as well, so that no lines follow "unavailable".
    for (int g = 0; view.hasChoice && g < 3; ++g) {
      if (view.choice.dwTrackNumber[g] != 0) {
        std::snprintf(line, sizeof line, "%s  %s: track %u (%s)\n", indent, groups[g],
                      static_cast<unsigned>(view.choice.dwTrackNumber[g]), ReasonName(view.choice.dwReason[g]));
      } else {
        std::snprintf(line, sizeof line, "%s  %s: none (%s)\n", indent, groups[g], ReasonName(view.choice.dwReason[g]));
      }
      text += line;
    }
    text += std::string(indent) + "stream menu (play --stream-select I):" + (view.menu.empty() ? " none\n" : "\n");
    for (std::size_t m = 0; m < view.menu.size(); ++m) {
      std::snprintf(line, sizeof line, "%s  %zu: %s: ", indent, m, groupName(view.menu[m].group));
      text += line + PrintableText(view.menu[m].name) + (view.menu[m].enabled ? " [enabled]\n" : "\n");
    }
    text += std::string(indent) + "chapters:" + (view.chapters.empty() ? " none\n" : "\n");
    for (std::size_t c = 0; c < view.chapters.size(); ++c) {
      std::snprintf(line, sizeof line, "%s  %zu %s ", indent, c + 1, FormatClock(chapterTime(view.chapters[c].time)).c_str());
      text += line + PrintableText(view.chapters[c].name) + "\n";
    }
    text += std::string(indent) + "content:" + (view.content.empty() ? " none\n" : "\n");
    for (const auto& field : view.content) {
      text += std::string(indent) + "  " + field.first + ": " + PrintableText(field.second) + "\n";
    }
    if (view.hasHdr) text += std::string(indent) + "hdr: " + DescribeHdr(view.hdr, false) + "\n";
  }
  *out += text;
  return S_OK;
}
