/*
 * Fetches a splitter's track list and turns it into text lines or a JSON array.
 * DescribeSplitterTrackList builds a graph of file source and splitter, connects the two and hands
 * the splitter to DescribeTrackListOf, which reads the list and has Describe format it. Without
 * NV_DEFAULT_MODULE_PATH both entry points only check their pointers and return E_NOTIMPL.
 */
#include "cli/info_tracks.h"

#include "cli/json.h"

#include <cstdio>

#ifdef NV_DEFAULT_MODULE_PATH
#include "cli/module_host.h"
#include "filter/mkv_interfaces.h"
#include "host/file_source.h"
#include "host/graph.h"
#endif

namespace {

#ifdef NV_DEFAULT_MODULE_PATH

// Walks the linked list until pNext is null. A null or empty list is not an error: it gives "[]"
// as JSON and nothing as text.
std::string Describe(const TrackListProgram* list, bool json, const char* indent) {
  std::string text = json ? "[" : "";
  char line[64];
  for (const TrackListEntry* e = list != nullptr ? list->pFirstEntry : nullptr; e != nullptr; e = e->pNext) {
    if (json) {
      // More than the opening bracket means that an entry came before.
      if (text.size() > 1) text += ",";
      std::snprintf(line, sizeof line, "{\"number\":%u", static_cast<unsigned>(e->dwTrackNumber));
      text += line;
      if (e->pszName != nullptr) text += ",\"display_name\":" + JsonQuoted(e->pszName);
      if (e->pszLanguage != nullptr) text += ",\"language\":" + JsonQuoted(e->pszLanguage);
      std::snprintf(line, sizeof line, ",\"codec_value\":%u,\"selected\":%s}", static_cast<unsigned>(e->dwCodec),
                    e->dwSelected ? "true" : "false");
      text += line;
    } else {
      std::snprintf(line, sizeof line, "track %u: ", static_cast<unsigned>(e->dwTrackNumber));
      text += std::string(indent) + line + (e->pszName != nullptr ? PrintableText(e->pszName) : "-") +
              (e->dwSelected ? " [selected]\n" : "\n");
    }
  }
  if (json) text += "]";
  return text;
}

#endif

}  // namespace

HRESULT DescribeSplitterTrackList(const char* file, bool json, const char* indent, std::string* out) {
  if (file == nullptr || indent == nullptr || out == nullptr) return E_POINTER;
#ifdef NV_DEFAULT_MODULE_PATH
  // Declared outside the inner block, so it is destroyed after the filters created from the module
  // have been released.
  CModuleHost host;
  HRESULT hr = host.Start(ModuleOptions());
  if (FAILED(hr)) return hr;
  std::string text;
  {
    CAsyncFileSource* source = nullptr;
    hr = CAsyncFileSource::CreateFromFile(file, FileSourceOptions(), &source);
    if (FAILED(hr)) return hr;
    IBaseFilter* filter = nullptr;
    // From here on each step runs only if all before it succeeded. There is no early return, so hr
    // keeps the first failure and the releases below are always reached.
    hr = host.CreateSplitter(&filter);
    CFilterGraph* graph = SUCCEEDED(hr) ? CFilterGraph::Create() : nullptr;
    if (SUCCEEDED(hr) && graph == nullptr) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = graph->AddFilter(source, u"Source");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(filter, u"Splitter");
    IPin* input = SUCCEEDED(hr) ? FindPin(filter, PINDIR_INPUT) : nullptr;
    if (SUCCEEDED(hr)) hr = input != nullptr ? graph->Connect(source->OutputPin(), input) : VFW_E_NOT_FOUND;
    if (SUCCEEDED(hr)) hr = DescribeTrackListOf(filter, json, indent, &text);
    if (input != nullptr) input->Release();
    if (graph != nullptr) graph->Release();  // disconnects and releases its filters
    // The graph gives up only its own references; those obtained from CreateSplitter and
    // CreateFromFile are dropped here.
    if (filter != nullptr) filter->Release();
    source->Release();
  }
  if (FAILED(hr)) return hr;
  *out += text;
  return S_OK;
#else
  (void)json;
  return E_NOTIMPL;
#endif
}

HRESULT DescribeTrackListOf(IBaseFilter* filter, bool json, const char* indent, std::string* out) {
  if (filter == nullptr || indent == nullptr || out == nullptr) return E_POINTER;
#ifdef NV_DEFAULT_MODULE_PATH
  IMkvSplitterSpecialFeature* features = nullptr;
  HRESULT hr = filter->QueryInterface(IID_IMkvSplitterSpecialFeature, reinterpret_cast<void**>(&features));
  // Every failure of the query becomes E_NOINTERFACE, whatever code the filter gave.
  if (FAILED(hr) || features == nullptr) return E_NOINTERFACE;
  TrackListProgram* list = nullptr;
  hr = features->GetFeature(kGetFeatureTrackList, &list);
  // The list belongs to the filter: it is read before the filter goes.
  if (SUCCEEDED(hr)) *out += Describe(list, json, indent);
  features->Release();
  // Other success codes are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
#else
  (void)json;
  return E_NOTIMPL;
#endif
}
