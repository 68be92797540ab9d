// The whole filter kit in one include, for filters and hosts.
#pragma once

#include "platform/com/clsids.h"
#include "platform/com/evcode.h"
#include "platform/com/strmif.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/am_thread.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/class_factory.h"
#include "platform/dshow/combase.h"
#include "platform/dshow/dll_entry.h"
#include "platform/dshow/list.h"
#include "platform/dshow/media_sample.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/output_queue.h"
#include "platform/dshow/reftime.h"
#include "platform/dshow/wstr.h"
#include "platform/os/os.h"
