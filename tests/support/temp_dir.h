// Temporary folders for tests: one of its own below /tmp per test or test program, so that files a
// test writes (media, registry stores) never meet those of another test running at the same time.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace nvtest {

// Makes /tmp/<prefix>_XXXXXX with a fresh name; empty when the folder cannot be made.
inline std::string MakeTempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

// Removes a folder made by MakeTempDir with everything in it.
inline void RemoveTempDir(const std::string& dir) {
  if (dir.empty()) return;
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace nvtest
