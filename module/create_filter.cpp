// The class table's creation functions: the splitter filter, and on Windows its property page.
#include "filter/mkv_splitter.h"
#ifdef _WIN32
#include "filter/property_page.h"
#endif
#include "module/setup.h"

CUnknown* CreateSplitterInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) {
  return CMkvSplitter::CreateInstance(pUnkOuter, phr);
}

#ifdef _WIN32
CUnknown* CreatePropertyPageInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) {
  return CSplitterPropertyPage::CreateInstance(pUnkOuter, phr);
}
#endif
