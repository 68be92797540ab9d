// The commands of mkvsplit. Each command lives in a file of its own and registers itself with a
// static CliCommandRegistration; main.cpp dispatches on the first argument and answers help.
//
//   static int RunFrames(int argc, char** argv);
//   static const CliCommandRegistration kFrames{"frames", "FILE [--json] [--quiet]", RunFrames,
//                                               "the engine alone: every frame", kFramesHelp};
//
// run receives the arguments after the command name ("--help" and "-h" before a "--" are answered
// by main with the command's help). It returns the exit status: 0 success, 1 failure (the file
// does not open, ...), 2 usage error (kExitUsage: the command names the argument and why with
// UsageError, cli/args.h; main then points at the command's help).
#pragma once

#include <cstdio>

#include "platform/com/hresult.h"

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CliCommand {
  const char* name;
  const char* usage;    // the arguments after the command name
  int (*run)(int argc, char** argv);
  const char* summary;  // one line: what the command does
  const char* help;     // the rest of its help: what it does, its options with units and defaults
};

struct CliCommandRegistration {
  CliCommandRegistration(const char* name, const char* usage, int (*run)(int, char**),
                         const char* summary = nullptr, const char* help = nullptr);
};

// The registered commands in registration order; count through *count.
const CliCommand* CliCommands(int* count);

// Writes "mkvsplit: cannot open FILE: NAME (0x........): CAUSE" to stderr, the cause in words
// when the file shows one (cli/open_failure.h).
void PrintOpenFailure(const char* file, HRESULT hr);
