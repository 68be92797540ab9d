// Stand-in creation function while the filter library is not part of the build.
#include "module/setup.h"

CUnknown* CreateSplitterInstance(LPUNKNOWN, HRESULT* phr) {
  if (phr != nullptr) *phr = E_NOTIMPL;
  return nullptr;
}
