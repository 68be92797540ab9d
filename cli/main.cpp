// mkvsplit: opens Matroska and WebM files the way a player does, and reports what it finds.
//
// mkvsplit help [CMD], mkvsplit --help and mkvsplit CMD --help print help on stdout and exit 0: the
// commands, or one command with its options (their units and defaults) and the exit codes.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/open_failure.h"
#include "platform/com/hresult.h"

namespace {

constexpr int kMaxCommands = 32;
CliCommand g_commands[kMaxCommands];
// Constant-initialised to 0, so a CliCommandRegistration constructed during another file's static
// initialisation finds a usable count whichever file comes first. Entries 0 to g_commandCount - 1
// are filled, in registration order, which is also the order the help lists them in.
int g_commandCount = 0;

// Shared by the general help and the help of one command. The numbers are plain text, so they have
// to be kept in step with kExitUsage and with what the commands return.
constexpr const char* kExitCodes =
    "exit status:\n"
    "  0  success\n"
    "  1  failure: the file does not open or cannot be read, the module does not load, ...\n"
    "     (one line on stderr names the code and the cause)\n"
    "  2  usage error: one line on stderr names the argument and what is wrong with it\n";

// Exact, case-sensitive match; of two entries with the same name the one registered first wins.
// The pointer leads into g_commands and stays valid for the whole run; null means no such command.
const CliCommand* FindCommand(const char* name) {
  for (int i = 0; i < g_commandCount; ++i) {
    if (!std::strcmp(name, g_commands[i].name)) return &g_commands[i];
  }
  return nullptr;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: mkvsplit COMMAND [ARGUMENTS]\n\n"
                    "Opens Matroska and WebM files the way a player does and reports what it finds.\n\n"
                    "commands:\n");
  for (int i = 0; i < g_commandCount; ++i) {
    // A name longer than 12 characters is not cut, it only pushes its summary to the right. A null
    // summary is printed as an empty string because %s must not be given a null pointer.
    std::fprintf(out, "  %-12s %s\n", g_commands[i].name, g_commands[i].summary ? g_commands[i].summary : "");
  }
  std::fprintf(out, "  %-12s %s\n", "help [CMD]", "this help, or the help of one command");
  std::fprintf(out, "  %-12s %s\n\n", "--version", "the version");
  std::fprintf(out, "'mkvsplit help CMD' or 'mkvsplit CMD --help' describes a command and its options.\n"
                    "Times are given in seconds (2.5) or as [HH:]MM:SS[.mmm] (01:02.500); '--' ends the\n"
                    "options, so that a FILE may begin with '-'. docs/CLI.md describes every output.\n\n%s",
               kExitCodes);
}

void PrintCommandHelp(const CliCommand& command) {
  std::printf("usage: mkvsplit %s %s\n\n", command.name, command.usage);
  // The full stop is added here, so a summary is registered without one.
  if (command.summary != nullptr) std::printf("%s.\n", command.summary);
  // The help text is passed as an argument and not as the format, so a percent sign in it prints
  // as it stands.
  if (command.help != nullptr) std::printf("\n%s", command.help);
  std::printf("\n%s", kExitCodes);
}

// True when the arguments ask for help before a "--".
bool AsksForHelp(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) return false;
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  }
  return false;
}

}  // namespace

CliCommandRegistration::CliCommandRegistration(const char* name, const char* usage, int (*run)(int, char**),
                                               const char* summary, const char* help) {
  // The pointers are stored, not the texts, so the strings passed in must live as long as the
  // program, as literals do. Once 32 entries are filled the table stays as it is.
  if (g_commandCount < kMaxCommands) g_commands[g_commandCount++] = CliCommand{name, usage, run, summary, help};
}

// The array is the live table: only its first *count entries are meaningful, and count must not be
// null.
const CliCommand* CliCommands(int* count) {
  *count = g_commandCount;
  return g_commands;
}

void PrintOpenFailure(const char* file, HRESULT hr) {
  char text[64];
  FormatHResult(hr, text, sizeof text);
  // Opens and examines the file again by its path, so the cause describes the file as it is now.
  // An empty cause also drops the ": " before it, and the line ends after the code.
  const std::string cause = DescribeOpenFailure(file);
  std::fprintf(stderr, "mkvsplit: cannot open %s: %s%s%s\n", PrintableText(file).c_str(), text, cause.empty() ? "" : ": ",
               PrintableText(cause).c_str());
}

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  if (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "version")) {
    std::printf("mkvsplit %s\n", NV_VERSION_STRING);
    return 0;
  }
  // Tested before the table is searched, so a registered command named "help" or "version" would
  // not be reached by that name.
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    if (argc == 2) {
      PrintUsage(stdout);
      return 0;
    }
    const CliCommand* command = FindCommand(argv[2]);
    // An unknown command is reported ahead of a surplus argument: "help nosuch info" complains
    // about "nosuch", while "help info play", with info registered, complains about "play".
    if (command == nullptr || argc > 3) {
      if (command == nullptr) {
        std::fprintf(stderr, "mkvsplit help: '%s' is not a command ('mkvsplit help' lists them)\n", argv[2]);
      } else {
        std::fprintf(stderr, "mkvsplit help: '%s': one command at a time\n", argv[3]);
      }
      return kExitUsage;
    }
    PrintCommandHelp(*command);
    return 0;
  }
  const CliCommand* command = FindCommand(argv[1]);
  if (command == nullptr) {
    std::fprintf(stderr, "mkvsplit: '%s' is not a command ('mkvsplit help' lists them)\n", argv[1]);
    return kExitUsage;
  }
  // Checked before the command runs, so "--help" wins over mistakes in the other arguments, and
  // the command does no work.
  if (AsksForHelp(argc - 2, argv + 2)) {
    PrintCommandHelp(*command);
    return 0;
  }
  CliUsage().command = command->name;
  // The command sees only what follows its name: for "mkvsplit info a.mkv" it gets a count of 1
  // and "a.mkv" at index 0, not a program name.
  const int status = command->run(argc - 2, argv + 2);
  if (status == kExitUsage) {
    // The general usage line is a fallback for a command that returned kExitUsage without a
    // specific message being marked as reported; the pointer to the help follows in both cases.
    if (!CliUsage().reported) std::fprintf(stderr, "usage: mkvsplit %s %s\n", command->name, command->usage);
    std::fprintf(stderr, "('mkvsplit help %s' describes the options)\n", command->name);
  }
  return status;
}
