// The classes the runtime itself provides (the filter mapper).
#pragma once

#include "platform/comrt/comrt.h"

namespace nv::comrt {

// The class object of a built-in class, or null. The object is static: AddRef and Release do
// nothing, and it never keeps a module loaded.
IUnknown* BuiltinClassObject(REFCLSID clsid);

}  // namespace nv::comrt
