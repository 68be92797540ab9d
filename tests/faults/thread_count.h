// The threads of this process, for the checks that no thread of a graph outlives it.
#pragma once

#include <dirent.h>
#include <unistd.h>

namespace nvtest {

// The threads of this process now (-1 when /proc cannot be read).
inline int ThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// No more than count threads within 10 s (a joined thread may linger in the list for a moment,
// longer when the machine is busy).
inline bool ThreadsBackTo(int count) {
  for (int i = 0; i < 5000; ++i) {
    if (ThreadCount() <= count) return true;
    usleep(2000);
  }
  return false;
}

}  // namespace nvtest
