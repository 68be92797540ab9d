// Test media made at test time: a script of the tests (tests/<folder>/make_media.sh) writes files
// with the independent muxers into a folder of the corpus (NV_CORPUS_DIR).
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace nvtest {

// True when every one of the programs is on the PATH.
inline bool ToolsInstalled(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
      return false;
    }
  }
  return true;
}

// Runs `bash $NV_SOURCE_DIR/<script> $NV_CORPUS_DIR/<folder>` and answers that folder; empty
// when either variable is unset, one of the tools is missing or the script fails. The script
// makes what is missing, so the callers run it once per test program and keep the answer.
inline std::string MakeCorpusMedia(const std::string& script, const std::string& folder,
                                   std::initializer_list<const char*> tools) {
  const char* corpus = std::getenv("NV_CORPUS_DIR");
  const char* source = std::getenv("NV_SOURCE_DIR");
  if (corpus == nullptr || source == nullptr || !ToolsInstalled(tools)) return std::string();
  const std::string out = std::string(corpus) + "/" + folder;
  const std::string command = "bash '" + std::string(source) + "/" + script + "' '" + out + "'";
  return std::system(command.c_str()) == 0 ? out : std::string();
}

}  // namespace nvtest
