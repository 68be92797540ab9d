// The operating-system services of the filter kit: locks, events, semaphores, threads, Sleep,
// timeGetTime, UTF-8 to UTF-16 conversion and the module's own file name.
#pragma once

#include "platform/os/module.h"
#include "platform/os/sync.h"
#include "platform/os/text.h"
#include "platform/os/thread.h"
