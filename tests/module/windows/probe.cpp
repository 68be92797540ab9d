// A Windows host for the module: creates the splitter through the system's COM (the module found
// by its registration), connects the system's file source to it, and lists the pins the filter
// then has with the major type and subtype of the type each offers first.
//
//   probe.exe FILE    (prints "pin NAME in|out MAJOR SUBTYPE" per pin; exit status 1 on a failure)
#include <dshow.h>
#include <windows.h>

#include <cstdio>

namespace {

// {58DBF268-84B8-476E-B598-6C6DEA43DECC}
const CLSID kSplitter = {0x58DBF268, 0x84B8, 0x476E, {0xB5, 0x98, 0x6C, 0x6D, 0xEA, 0x43, 0xDE, 0xCC}};

// Writes a leading space and then the registry form, so several GUIDs can follow a pin's name on
// one line; kSplitter would come out as " {58DBF268-84B8-476E-B598-6C6DEA43DECC}".
void PrintGuid(const GUID& g) {
  std::printf(" {%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(g.Data1), g.Data2,
              g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// Returns the first pin of the wanted direction with a reference the caller must release, or null
// when the enumeration fails or no pin matches.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) {
      // The reference that Next handed out passes to the caller, and setting found ends the loop;
      // pins that don't match are released below.
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

void ListPins(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_INFO info;
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      std::printf("pin %ls %s", info.achName, info.dir == PINDIR_INPUT ? "in" : "out");
      // QueryPinInfo adds a reference to the owning filter, which would leak here once per pin.
      if (info.pFilter != nullptr) info.pFilter->Release();
      IEnumMediaTypes* types = nullptr;
      AM_MEDIA_TYPE* type = nullptr;
      // Only output pins are asked for types, so an input pin's line ends after "in", as does that
      // of an output pin offering none.
      if (info.dir == PINDIR_OUTPUT && SUCCEEDED(pin->EnumMediaTypes(&types))) {
        if (types->Next(1, &type, nullptr) == S_OK) {
          PrintGuid(type->majortype);
          PrintGuid(type->subtype);
          // The caller of Next owns the format block and pUnk as well as the structure, so both
          // must go before the structure that points to them.
          if (type->cbFormat != 0) CoTaskMemFree(type->pbFormat);
          if (type->pUnk != nullptr) type->pUnk->Release();
          CoTaskMemFree(type);
        }
        types->Release();
      }
      std::printf("\n");
    }
    pin->Release();
  }
  pins->Release();
}

// Returns 1 so that a caller can report a failure and take its exit status in one statement.
int Fail(const char* what, HRESULT hr) {
  std::printf("%s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // A wrong argument count exits with 2, apart from the 1 of a failed step.
  if (argc != 2) return 2;
  CoInitialize(nullptr);
  int status = 0;
  {
    IBaseFilter* splitter = nullptr;
    HRESULT hr = CoCreateInstance(kSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&splitter));
    if (FAILED(hr)) return Fail("CoCreateInstance", hr);
    IGraphBuilder* graph = nullptr;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&graph));
    if (FAILED(hr)) return Fail("the filter graph", hr);
    IBaseFilter* source = nullptr;
    // Both filters must be in the graph before ConnectDirect can join their pins.
    hr = graph->AddFilter(splitter, L"Splitter");
    if (SUCCEEDED(hr)) hr = graph->AddSourceFilter(argv[1], L"Source", &source);
    IPin* out = SUCCEEDED(hr) ? FindPin(source, PINDIR_OUTPUT) : nullptr;
    IPin* in = SUCCEEDED(hr) ? FindPin(splitter, PINDIR_INPUT) : nullptr;
    // FindPin gives no HRESULT, so a missing pin is turned into a failure here.
    if (SUCCEEDED(hr) && (out == nullptr || in == nullptr)) hr = E_FAIL;
    // The null type leaves the media type to the two pins, and no other filter is put between
    // them.
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(out, in, nullptr);
    if (FAILED(hr)) {
      status = Fail("connecting the file", hr);
    } else {
      ListPins(splitter);
    }
    if (out != nullptr) out->Release();
    if (in != nullptr) in->Release();
    if (source != nullptr) source->Release();
    graph->Release();
    splitter->Release();
  }
  // Runs after the releases above, since a module with live objects stays loaded.
  CoFreeUnusedLibraries();
  CoUninitialize();
  return status;
}
