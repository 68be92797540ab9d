#include "platform/com/hresult.h"

#include <cstdio>

namespace {

struct NamedCode {
  HRESULT code;
  const char* name;
};

#define NV_CODE(x) {static_cast<HRESULT>(x), #x}
constexpr NamedCode kNames[] = {
    NV_CODE(S_OK),
    NV_CODE(S_FALSE),
    NV_CODE(E_NOTIMPL),
    NV_CODE(E_NOINTERFACE),
    NV_CODE(E_POINTER),
    NV_CODE(E_ABORT),
    NV_CODE(E_PENDING),
    NV_CODE(E_FAIL),
    NV_CODE(E_UNEXPECTED),
    NV_CODE(E_ACCESSDENIED),
    NV_CODE(E_HANDLE),
    NV_CODE(E_OUTOFMEMORY),
    NV_CODE(E_INVALIDARG),
    NV_CODE(CLASS_E_NOAGGREGATION),
    NV_CODE(CLASS_E_CLASSNOTAVAILABLE),
    NV_CODE(REGDB_E_CLASSNOTREG),
    NV_CODE(CO_E_NOTINITIALIZED),
    NV_CODE(SELFREG_E_CLASS),
    NV_CODE(ERROR_INVALID_DATA),
    NV_CODE(ERROR_MORE_DATA),
    NV_CODE(VFW_S_NO_MORE_ITEMS),
    NV_CODE(VFW_S_CANT_CUE),
    NV_CODE(VFW_E_INVALIDMEDIATYPE),
    NV_CODE(VFW_E_NEED_OWNER),
    NV_CODE(VFW_E_ENUM_OUT_OF_SYNC),
    NV_CODE(VFW_E_ALREADY_CONNECTED),
    NV_CODE(VFW_E_FILTER_ACTIVE),
    NV_CODE(VFW_E_NO_TYPES),
    NV_CODE(VFW_E_NO_ACCEPTABLE_TYPES),
    NV_CODE(VFW_E_INVALID_DIRECTION),
    NV_CODE(VFW_E_NOT_CONNECTED),
    NV_CODE(VFW_E_NO_ALLOCATOR),
    NV_CODE(VFW_E_RUNTIME_ERROR),
    NV_CODE(VFW_E_BUFFER_NOTSET),
    NV_CODE(VFW_E_BUFFER_OVERFLOW),
    NV_CODE(VFW_E_BADALIGN),
    NV_CODE(VFW_E_ALREADY_COMMITTED),
    NV_CODE(VFW_E_BUFFERS_OUTSTANDING),
    NV_CODE(VFW_E_NOT_COMMITTED),
    NV_CODE(VFW_E_SIZENOTSET),
    NV_CODE(VFW_E_NO_CLOCK),
    NV_CODE(VFW_E_NO_SINK),
    NV_CODE(VFW_E_NO_INTERFACE),
    NV_CODE(VFW_E_NOT_FOUND),
    NV_CODE(VFW_E_CANNOT_CONNECT),
    NV_CODE(VFW_E_CANNOT_RENDER),
    NV_CODE(VFW_E_NOT_STOPPED),
    NV_CODE(VFW_E_NOT_PAUSED),
    NV_CODE(VFW_E_NOT_RUNNING),
    NV_CODE(VFW_E_WRONG_STATE),
    NV_CODE(VFW_E_START_TIME_AFTER_END),
    NV_CODE(VFW_E_TYPE_NOT_ACCEPTED),
    NV_CODE(VFW_E_SAMPLE_REJECTED),
    NV_CODE(VFW_E_SAMPLE_REJECTED_EOS),
    NV_CODE(VFW_E_DUPLICATE_NAME),
    NV_CODE(VFW_S_DUPLICATE_NAME),
    NV_CODE(VFW_E_TIMEOUT),
    NV_CODE(VFW_E_TIME_ALREADY_PASSED),
    NV_CODE(VFW_S_STATE_INTERMEDIATE),
    NV_CODE(VFW_E_SAMPLE_TIME_NOT_SET),
    NV_CODE(VFW_E_MEDIA_TIME_NOT_SET),
    NV_CODE(VFW_E_NO_TIME_FORMAT_SET),
    NV_CODE(VFW_E_NOT_IN_GRAPH),
    NV_CODE(VFW_E_NO_TIME_FORMAT),
    NV_CODE(VFW_S_NO_STOP_TIME),
};
#undef NV_CODE

}  // namespace

const char* HResultName(HRESULT hr) {
  for (const NamedCode& entry : kNames) {
    if (entry.code == hr) return entry.name;
  }
  return nullptr;
}

char* FormatHResult(HRESULT hr, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  const unsigned value = static_cast<unsigned>(hr);
  if (const char* name = HResultName(hr)) {
    std::snprintf(buffer, size, "%s (0x%08X)", name, value);
  } else {
    std::snprintf(buffer, size, "0x%08X", value);
  }
  return buffer;
}
