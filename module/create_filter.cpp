// The class table's creation function: the splitter filter itself.
#include "filter/mkv_splitter.h"
#include "module/setup.h"

CUnknown* CreateSplitterInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) {
  return CMkvSplitter::CreateInstance(pUnkOuter, phr);
}
