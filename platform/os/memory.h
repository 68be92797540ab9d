// Memory taken from the system in whole pages, outside the heap: address space reserved first
// and committed (given backing) in parts as it is used, and released whole. The splitter's
// allocators take their buffers this way, so that a buffer table costs memory only for the
// buffers in use, and memory given back goes back to the system instead of staying in the heap.
//
// POSIX: an inaccessible anonymous mapping, made readable and writable part by part (mprotect);
// Win32: VirtualAlloc with MEM_RESERVE, then MEM_COMMIT part by part. Thread-safe (system calls
// only); the caller keeps track of what it committed.
#pragma once

#include <cstddef>

// Reserves bytes of address space (rounded up to whole pages) that nothing may touch until it
// is committed. Null when the system refuses or bytes is 0.
void* ReserveMemory(std::size_t bytes);
// Commits bytes from offset inside a reservation (the pages they touch become readable and
// writable, zero-filled where new). False when the system refuses.
bool CommitMemory(void* reservation, std::size_t offset, std::size_t bytes);
// Releases a reservation made with reservedBytes, committed parts included. Null is ignored.
void ReleaseMemory(void* reservation, std::size_t reservedBytes);
