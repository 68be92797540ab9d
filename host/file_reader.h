// A file-backed IAsyncReader: the byte stream an upstream file source hands to the splitter.
//
// Synchronous reads only (SyncRead, Length); the asynchronous request path answers E_NOTIMPL.
// The object is reference counted and thread-safe: SyncRead may be called from any thread.
#pragma once

#include "platform/com/strmif.h"

// Opens path for reading and returns a reader holding one reference in *ppReader.
// E_POINTER for null arguments, E_FAIL when the file cannot be opened or its size read,
// E_OUTOFMEMORY when the object cannot be allocated.
HRESULT CreateFileReader(const char* path, IAsyncReader** ppReader);
