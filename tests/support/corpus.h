// The corpus of test media: real files made by the independent muxers (scripts/test fills the
// folder named by NV_CORPUS_DIR; the media scripts of the test folders add their own subfolders).
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace nvtest {

// The corpus folder; empty when NV_CORPUS_DIR is unset.
inline std::string CorpusDir() {
  const char* dir = std::getenv("NV_CORPUS_DIR");
  return dir == nullptr ? std::string() : std::string(dir);
}

// A file of the corpus; empty when NV_CORPUS_DIR is unset.
inline std::string CorpusPath(const std::string& name) {
  const std::string dir = CorpusDir();
  return dir.empty() ? std::string() : dir + "/" + name;
}

// True when the file can be opened for reading.
inline bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::ifstream in(path);
  return static_cast<bool>(in);
}

// A file of the corpus when it exists; empty otherwise.
inline std::string ExistingCorpusFile(const std::string& name) {
  const std::string path = CorpusPath(name);
  return FileExists(path) ? path : std::string();
}

// Runs `bash $NV_SOURCE_DIR/<script> $NV_CORPUS_DIR` quietly (the media scripts that take the
// corpus root and write into a subfolder of their own) and answers $NV_CORPUS_DIR/<folder>; empty
// when either variable is unset or the script fails. The script makes only what is missing.
inline std::string MakeMediaInCorpus(const std::string& script, const std::string& folder) {
  const std::string corpus = CorpusDir();
  const char* source = std::getenv("NV_SOURCE_DIR");
  if (corpus.empty() || source == nullptr) return std::string();
  const std::string command = "bash '" + std::string(source) + "/" + script + "' '" + corpus + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::string();
  return folder.empty() ? corpus : corpus + "/" + folder;
}

}  // namespace nvtest
