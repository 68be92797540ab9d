// mkvsplit: opens Matroska and WebM files the way a player does, and reports what it finds.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/open_failure.h"
#include "platform/com/hresult.h"

namespace {

constexpr int kMaxCommands = 32;
CliCommand g_commands[kMaxCommands];
// Set to 0 before any constructor runs, so commands can register during static initialisation in
// any order.
int g_commandCount = 0;

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage:\n");
  int count = 0;
  const CliCommand* commands = CliCommands(&count);
  for (int i = 0; i < count; ++i) {
    std::fprintf(out, "  mkvsplit %s %s\n", commands[i].name, commands[i].usage);
  }
}

}  // namespace

CliCommandRegistration::CliCommandRegistration(const char* name, const char* usage,
                                               int (*run)(int, char**)) {
  // The table never overflows: a 33rd registration is ignored. The strings must outlive the table,
  // which keeps only their pointers.
  if (g_commandCount < kMaxCommands) g_commands[g_commandCount++] = CliCommand{name, usage, run};
}

const CliCommand* CliCommands(int* count) {
  *count = g_commandCount;
  return g_commands;
}

void PrintOpenFailure(const char* file, HRESULT hr) {
  char text[64];
  FormatHResult(hr, text, sizeof text);
  const std::string cause = DescribeOpenFailure(file);
  // With an empty cause the second ": " disappears too, so the line ends after the result code.
  std::fprintf(stderr, "mkvsplit: cannot open %s: %s%s%s\n", file, text, cause.empty() ? "" : ": ", cause.c_str());
}

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  // Tested before the table, so a registered command named "version" or "help" would never run.
  if (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "version")) {
    std::printf("mkvsplit %s\n", NV_VERSION_STRING);
    return 0;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "help")) {
    PrintUsage(stdout);
    return 0;
  }
  int count = 0;
  const CliCommand* commands = CliCommands(&count);
  for (int i = 0; i < count; ++i) {
    if (!std::strcmp(argv[1], commands[i].name)) {
      // The command sees only its own arguments: for "mkvsplit info --json a.mkv" it gets a count
      // of 2, starting at "--json".
      const int status = commands[i].run(argc - 2, argv + 2);
      // Commands just return kExitUsage; their usage line is printed here.
      if (status == kExitUsage) {
        std::fprintf(stderr, "usage: mkvsplit %s %s\n", commands[i].name, commands[i].usage);
      }
      return status;
    }
  }
  std::fprintf(stderr, "mkvsplit: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return kExitUsage;
}
