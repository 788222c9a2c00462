// stubtool COMMAND [ARGUMENTS...]: one entry point for the developer's
// commands; see each command's file for what it does.

#include <cstdio>
#include <string_view>
#include <vector>

#include "stubtool/commands.h"

namespace {

// One row of the command table, which serves both the usage text and the dispatch in main, so a
// new command needs only a row here.
struct Command {
  const char* name;
  const char* arguments;
  const char* summary;
  int (*run)(stubtool::Arguments);
};

// Kept in the order the usage text lists them.
constexpr Command kCommands[] = {
    {"pack", "[--keep-symbols] EXE PAGES OUT", "append the page set to a copy of a stripped program",
     stubtool::RunPack},
    {"list", "FILE", "list the ZIP archive in FILE", stubtool::RunList},
    {"unzip", "[--threads N] FILE FOLDER", "unpack the ZIP archive in FILE into FOLDER", stubtool::RunUnzip},
    {"meta", "PACKAGE", "write PACKAGE.meta (length and SHA-1 per 1 MiB block)", stubtool::RunMeta},
    {"fetch", "URL PATH", "download URL into PATH with the engine, verified by URL.meta", stubtool::RunFetch},
    {"reg", "set|get|list|delete KEY ...", "read and change the machine-wide key store", stubtool::RunReg},
    {"keygen", "PRIVATE_KEY_FILE", "make a publisher key pair; print the public key for STUB_PUBLISHER_KEY",
     stubtool::RunKeygen},
    {"sign", "KEY PACKAGE.meta --version V --expires DATE",
     "write PACKAGE.meta.sig, the publisher's signed statement of the package", stubtool::RunSign},
};

// Returns the usage-error status so that main can return the call directly. The name column fits
// "keygen", the longest at six letters; arguments over 30 characters push their summary to the
// right.
int PrintUsage() {
  std::fprintf(stderr, "usage: stubtool COMMAND [ARGUMENTS...]\ncommands:\n");
  for (const Command& command : kCommands) {
    std::fprintf(stderr, "  %-6s %-30s  %s\n", command.name, command.arguments, command.summary);
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return PrintUsage();
  const std::string_view name = argv[1];
  // With no arguments after the command both pointers are equal and the list is empty. The views
  // point into argv, which outlives the command.
  std::vector<std::string_view> arguments(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    // Compares the text, not the pointers, since name is a string_view. The command's own result
    // becomes the exit status.
    if (command.name == name) return command.run(arguments);
  }
  std::fprintf(stderr, "stubtool: unknown command '%s'\n", argv[1]);
  return PrintUsage();
}
