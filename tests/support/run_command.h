// Running a command of the system (mkvsplit, a media script) as a user does, with what it writes
// kept for the test's checks.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nvtest {

// The whole content of a file; empty when it cannot be read.
inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A path <stem>_<process id><suffix> in the test's temporary folder. That folder is shared by
// the test programs of every build tree on the machine (two suites may run at once): the process
// id keeps a file one program writes from being written or removed by another.
inline std::string ProcessTempPath(const std::string& stem, const std::string& suffix = "") {
  return ::testing::TempDir() + stem + "_" + std::to_string(::getpid()) + suffix;
}

struct CommandResult {
  int status = -1;  // the exit status; -1 when the command did not exit by itself
  std::string out;
  std::string err;
};

// Runs command through the shell with its standard output and error redirected to the files
// <name>_<process id>_out.txt and ..._err.txt in the test's temporary folder, then reads them
// back. The process id keeps test programs of other build trees, which share that folder, from
// writing into the same files; they are removed once read. The command may carry a redirection of its own standard input.
inline CommandResult RunCaptured(const std::string& command, const std::string& name) {
  const std::string stem = ProcessTempPath(name);
  const std::string out = stem + "_out.txt";
  const std::string err = stem + "_err.txt";
  const int status = std::system((command + " >" + out + " 2>" + err).c_str());
  CommandResult run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadTextFile(out);
  run.err = ReadTextFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

// Runs command through the shell and collects its standard output through a pipe (standard error
// goes where the command sends it: add "2>&1" or "2>/dev/null" to the command).
inline CommandResult RunCommand(const std::string& command) {
  CommandResult run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The lines of text without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace nvtest
