/*
 * Opens a file through a splitter created by CModuleHost, reads the output pins with their media
 * types, and writes them as text or JSON. The work has two phases: a short-lived filter graph
 * connects source and splitter and the pins are copied into plain values, then the graph is torn
 * down and the copies are formatted. COM references taken in the first phase are released before
 * the host is destroyed, because its destructor unloads the module. The caller's string is touched
 * only after everything has succeeded.
 */
#include "cli/module_pins.h"

#include <string_view>
#include <vector>

#include "cli/text.h"
#include "host/file_source.h"
#include "host/graph.h"
#include "mediatype/describe.h"
#include "platform/dshow/mtype.h"

namespace {

// Values that outlive the pin they were read from: they are formatted after the filter has been
// released.
struct PinTypes {
  std::string name;
  std::vector<CMediaType> types;
};

// The output pins of the filter with their offered types, in pin order.
std::vector<PinTypes> ReadOutputPins(IBaseFilter* filter) {
  std::vector<PinTypes> result;
  IEnumPins* pins = nullptr;
  // A failed enumeration gives an empty list and not an error, so the caller then writes "[]" or
  // no lines at all.
  if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) return result;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    PIN_INFO info{};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      // QueryPinInfo hands out a reference to the owning filter; keeping it would hold the
      // splitter alive past the host's unloading of the module. It is released for input pins too.
      if (info.pFilter != nullptr) info.pFilter->Release();
      if (info.dir == PINDIR_OUTPUT) {
        PinTypes entry;
        entry.name = Utf8(std::u16string_view(info.achName));
        IEnumMediaTypes* types = nullptr;
        if (SUCCEEDED(pin->EnumMediaTypes(&types)) && types != nullptr) {
          AM_MEDIA_TYPE* type = nullptr;
          ULONG got = 0;
          while (types->Next(1, &type, &got) == S_OK && got == 1) {
            // The entry makes its own CMediaType before DeleteMediaType frees the enumerated
            // structure and its format block.
            entry.types.emplace_back(*type);
            DeleteMediaType(type);
          }
          types->Release();
        }
        // A pin that offers no types, or whose types cannot be enumerated, is still listed, with
        // an empty list.
        result.push_back(std::move(entry));
      }
    }
    pin->Release();
  }
  pins->Release();
  return result;
}

// The JSON string of a pin name (cli/json.h is not built into the tests that use this file).
std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // The backslash goes in front and the character itself is added by the next test, so A"B
    // becomes "A\"B". Control characters are left out, not escaped. The unsigned cast keeps UTF-8
    // bytes from 0x80 up, which would compare as negative where char is signed.
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

}  // namespace

HRESULT DescribeSplitterPins(const char* file, const ModuleOptions& options, bool json, const char* indent,
                             std::string* out, const std::function<void(IBaseFilter*)>& connected,
                             const std::function<HRESULT(IBaseFilter*)>& configure) {
  if (file == nullptr || out == nullptr) return E_POINTER;
  // Declared before the pins and outside the inner block, so it is destroyed last, after the
  // objects that came from the module.
  CModuleHost host;
  HRESULT hr = host.Start(options);
  if (FAILED(hr)) return hr;

  std::vector<PinTypes> pins;
  {
    CAsyncFileSource* source = nullptr;
    hr = CAsyncFileSource::CreateFromFile(file, FileSourceOptions(), &source);
    if (FAILED(hr)) return hr;
    IBaseFilter* filter = nullptr;
    hr = host.CreateSplitter(&filter);
    // From here each step runs only while hr is a success, and the first failure falls through to
    // the releases below, which allow for pointers that were never set.
    if (SUCCEEDED(hr) && configure) hr = configure(filter);
    CFilterGraph* graph = SUCCEEDED(hr) ? CFilterGraph::Create() : nullptr;
    if (SUCCEEDED(hr) && graph == nullptr) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = graph->AddFilter(source, u"Source");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(filter, u"Splitter");
    IPin* input = nullptr;
    if (SUCCEEDED(hr)) {
      input = FindPin(filter, PINDIR_INPUT);
      hr = input != nullptr ? graph->Connect(source->OutputPin(), input) : VFW_E_NOT_FOUND;
    }
    // The filter is lent for the call. A reference kept beyond it would leave a live module object
    // when the host stops.
    if (SUCCEEDED(hr) && connected) connected(filter);
    if (SUCCEEDED(hr)) pins = ReadOutputPins(filter);
    if (input != nullptr) input->Release();
    if (graph != nullptr) graph->Release();  // disconnects and releases its filters
    if (filter != nullptr) filter->Release();
    source->Release();
    if (FAILED(hr)) return hr;
  }

  DescribeOptions describe;
  describe.json = json;
  std::string text;
  if (json) {
    text += "[";
    for (std::size_t p = 0; p < pins.size(); ++p) {
      std::string types;
      describe.indent = "";
      // The elements are plain structures whose pbFormat still points into pins[p].types; they
      // free nothing, and pins must stay unchanged while list is in use.
      std::vector<AM_MEDIA_TYPE> list(pins[p].types.begin(), pins[p].types.end());
      DescribePinMediaTypes(list.data(), static_cast<int>(list.size()), 0, 0, describe, &types);
      // {"types":[...]} becomes {"name":"...","types":[...]}.
      if (!types.empty() && types[0] == '{') types.erase(0, 1);
      text += (p ? ",{" : "{") + std::string("\"name\":") + JsonQuoted(pins[p].name) + "," + types;
    }
    text += "]";
  } else {
    const std::string typeIndent = std::string(indent) + "  ";
    // Points into typeIndent, which therefore has to outlive the loop. With an indent of two
    // spaces the pin line starts at column 2 and its types are indented by four.
    describe.indent = typeIndent.c_str();
    for (const PinTypes& pin : pins) {
      std::string name;
      for (const char c : pin.name) {
        if (static_cast<unsigned char>(c) >= 0x20) name += c;  // a line per pin, whatever its name
      }
      text += std::string(indent) + "pin " + name + "\n";
      std::vector<AM_MEDIA_TYPE> list(pin.types.begin(), pin.types.end());
      DescribePinMediaTypes(list.data(), static_cast<int>(list.size()), 0, 0, describe, &text);
    }
  }
  *out += text;
  return S_OK;
}
